#include "LineProcess.hpp"

#include "FBCore/ChildLedger.hpp"
#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fb {

namespace {

/// One read that retries on EINTR: the count, 0 at end of file, -1 on failure.
ssize_t readSome(int fd, char* buffer, std::size_t size) {
    while (true) {
        auto count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}

} // namespace

LineProcess::LineProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& directory, const Environment& environment, char separator,
                         const std::optional<std::string>& label, const asio::any_io_executor& executor,
                         bool caged) {
    if (!isExecutableFile(executable)) throw HostError(executable + " is not an executable file");
    stop = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (!stop) throw std::system_error(errno, std::generic_category(), "eventfd");
    auto name = label.value_or(std::filesystem::path(executable).filename().string());

    SpawnRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.directory = directory;
    request.environment = environment;
    request.input = SpawnRequest::Input::pipe;
    // Leading a session of its own, the agent takes what it started along when the engine's process ends.
    request.newSession = true;
    // A sandbox the agent starts (Claude Code's) reads its own namespace in /proc.
    request.ownNamespace = !caged;
    request.ownProc = !caged;
    auto launched = std::make_shared<pid_t>(0);
    request.onLaunch = [launched, name](pid_t pid) {
        *launched = pid;
        ChildLedger::shared().record(pid, name);
    };
    request.onExit = [launched](int) { ChildLedger::shared().forget(*launched); };
    child = std::make_unique<ChildProcess>(std::move(request));
    input = InputQueue::make(executor, child->input.release());
    reader = std::thread([this, separator] { read(separator); });
}

LineProcess::~LineProcess() {
    input->close();
    if (child->isRunning()) child->end(0.5);
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(stop.get(), &one, sizeof one);
    if (reader.joinable()) reader.join();
}

void LineProcess::read(char separator) {
    ::pthread_setname_np(::pthread_self(), readerName);
    FrameSplitter splitter(separator);
    std::vector<char> buffer(65536);
    bool reading = true, overflow = false;
    bool errorsOpen = static_cast<bool>(child->errors);
    // Standard output first; standard error until its end, the child's end or a stop.
    while (reading || errorsOpen) {
        pollfd fds[3] = {{stop.get(), POLLIN, 0},
                         {reading ? child->output.get() : child->exitEvent(), POLLIN, 0},
                         {errorsOpen ? child->errors.get() : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        // Standard error first: what a child wrote just before it ended is kept.
        if (fds[2].revents) {
            auto count = readSome(child->errors.get(), buffer.data(), buffer.size());
            if (count <= 0) {
                errorsOpen = false;
            } else {
                auto text = decodeUTF8(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
                diagnostics.withLock([&](std::string& tail) { tail = TextBound::tail(tail + text, 4000); });
            }
        }
        if (fds[1].revents) {
            if (!reading) {
                if (fds[2].revents) continue; // its last words are still coming
                break;                        // the child ended while its standard error was still held open
            }
            auto count = readSome(child->output.get(), buffer.data(), buffer.size());
            if (count <= 0) {
                reading = false;
            } else if (!splitter.push(std::string_view(buffer.data(), static_cast<std::size_t>(count)),
                                      [this](std::string frame) { frames.push(std::move(frame)); })) {
                overflow = true;
                break;
            }
        }
    }
    if (overflow && child->isRunning()) child->end(2);
    auto status = child->wait(); // the ledger entry is gone once the child is reaped
    exit.withLock([&](auto& value) { value = status; });
    frames.finish();
}

void LineProcess::write(std::string_view frame) {
    if (!child->isRunning()) throw InputClosed(std::string(InputQueue::closedSentence));
    std::string bytes(frame);
    bytes += '\n';
    input->write(std::move(bytes));
}

void LineProcess::signal(int number) {
    child->signal(number);
}

void LineProcess::terminate(double grace) {
    // A child that does not read what waits is ended below, which closes its input anyway.
    input->closeAfterWriting();
    // It may exit on its own first (a signal that cuts the wait short only ends it sooner).
    pollfd exited{child->exitEvent(), POLLIN, 0};
    ::poll(&exited, 1, 400);
    // Also once the agent has ended: what it left running (a server, a helper in a session of its own)
    // ends with its session.
    child->end(grace);
}

} // namespace fb
