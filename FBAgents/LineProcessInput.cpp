/*
 * Feeds a child's standard input without blocking the writing thread on a full pipe. A write
 * appends its frame and, unless a wait for room is pending, flush pushes what it can into the
 * pipe; when the pipe is full, an asynchronous wait runs flush again. Callers and that handler
 * meet under one mutex. The first write error is kept and closes the descriptor.
 */
#include "LineProcessInput.hpp"

#include "FBCore/Spawn.hpp"

#include <cerrno>

namespace fb {

namespace {

const std::string notRunning = "The agent process is no longer running";
const std::string notReading = "The agent has stopped reading its input";

} // namespace

std::shared_ptr<InputQueue> InputQueue::make(const asio::any_io_executor& executor, int fd) {
    asio::posix::stream_descriptor pipe(executor, fd);
    pipe.non_blocking(true);
    return std::shared_ptr<InputQueue>(new InputQueue(std::move(pipe)));
}

InputQueue::InputQueue(asio::posix::stream_descriptor pipe) : pipe(std::move(pipe)) {}

void InputQueue::write(std::string bytes) {
    std::lock_guard guard(lock);
    // A failed write also sets closed, so this test comes first to report the cause.
    if (failure) throw InputClosed(std::system_error(failure, "Writing to the agent failed").what());
    if (closed || closing) throw InputClosed(notRunning);
    // One frame always goes, so a single large one is never refused; more wait only up to the limit.
    if (!waiting.empty() && waitingBytes + bytes.size() > limit) throw HostError(notReading);
    waitingBytes += bytes.size();
    waiting.push_back(std::move(bytes));
    if (polling) return;
    if (auto error = flush())
        throw InputClosed(std::system_error(error, "Writing to the agent failed").what());
}

std::error_code InputQueue::flush() {
    while (!waiting.empty()) {
        const std::string& front = waiting.front();
        auto count = writeWithoutSigpipe(pipe.native_handle(), front.data() + offset, front.size() - offset);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            polling = true;
            pipe.async_wait(asio::posix::stream_descriptor::wait_write,
                            [self = shared_from_this()](std::error_code error) {
                                // Asio does not run this handler inside async_wait, so it cannot
                                // deadlock with the flush that holds the lock.
                                std::lock_guard guard(self->lock);
                                self->polling = false;
                                if (!error && !self->closed) self->flush();
                            });
            return {};
        }
        if (count < 0) {
            // errno is copied before shut, whose close may change it; shut also empties the queue,
            // so front must not be used afterwards.
            failure = std::error_code(errno, std::generic_category());
            shut();
            return failure;
        }
        offset += static_cast<std::size_t>(count);
        if (offset < front.size()) continue;
        // A frame counts in full until its last byte is out: 100 bytes with 60 written still count
        // as 100.
        waitingBytes -= front.size();
        waiting.pop_front();
        offset = 0;
    }
    if (closing) shut();
    return {};
}

void InputQueue::closeAfterWriting() {
    std::lock_guard guard(lock);
    closing = true;
    if (waiting.empty()) shut();
}

void InputQueue::close() {
    std::lock_guard guard(lock);
    shut();
}

void InputQueue::shut() {
    if (closed) return;
    closed = true;
    waiting.clear();
    waitingBytes = 0;
    offset = 0;
    std::error_code ignored;
    pipe.close(ignored); // a pending wait ends as aborted
}

} // namespace fb
