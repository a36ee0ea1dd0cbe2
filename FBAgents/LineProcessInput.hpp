#pragma once
// The write end of a child's standard input as a bounded queue: a write takes what the pipe takes at
// once and leaves the rest waiting, written as the pipe drains. Nobody ever waits on a child that has
// stopped reading; past the limit a write fails instead.

#include "FBCore/HostError.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace fb {

/// What a write throws once the child can take no more input: it has ended or closed its input.
class InputClosed : public HostError {
public:
    using HostError::HostError;
};

class InputQueue : public std::enable_shared_from_this<InputQueue> {
public:
    /// The most bytes that may wait for the child; a write past it fails.
    static constexpr std::size_t limit = 4 << 20;

    /// Takes over `fd`, the write end of the child's standard input. The executor's context must outlive
    /// the queue.
    static std::shared_ptr<InputQueue> make(const asio::any_io_executor& executor, int fd);

    /// Writes the bytes, or queues what the pipe does not take now; from any thread. Throws InputClosed
    /// once the input is closed or a write failed, and HostError when more than `limit` bytes would wait.
    void write(std::string bytes);
    /// Closes the input once what waits is written, at once when nothing waits.
    void closeAfterWriting();
    /// Closes the input; what waits is dropped.
    void close();

private:
    explicit InputQueue(asio::posix::stream_descriptor pipe);

    /// Writes what the pipe takes and waits for room for the rest. Under the lock.
    std::error_code flush();
    /// Under the lock.
    void shut();

    std::mutex lock; ///< guards everything below, the descriptor included
    asio::posix::stream_descriptor pipe;
    std::deque<std::string> waiting; ///< the first one is written from `offset`
    std::size_t offset = 0;
    std::size_t waitingBytes = 0;
    bool polling = false; ///< waits for the pipe to take more
    bool closing = false;
    bool closed = false;
    std::error_code failure;
};

} // namespace fb
