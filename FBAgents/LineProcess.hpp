#pragma once
// An agent program running as a child: its standard output as frames, its input one frame a line.

#include "FrameSplitter.hpp"
#include "LineProcessInput.hpp"

#include "FBCore/AsyncQueue.hpp"
#include "FBCore/Locked.hpp"
#include "FBCore/Spawn.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fb {

class LineProcess {
public:
    /// The most bytes that may wait for their separator.
    static constexpr std::size_t frameLimit = FrameSplitter::frameLimit;
    /// The name of each child's reader thread (Linux allows 15 characters).
    static constexpr const char* readerName = "fb.agent.stdout";

    /// Starts the child and records it in the child ledger under `label` (else the executable's name).
    /// Its input is written on `executor`, whose context must outlive the process. Unless `caged` (the cage
    /// holds what it starts), what it starts is held in namespaces of its own, with a /proc of its own, where
    /// no cgroup of its own holds it (ChildProcess). Throws HostError "<path> is not an executable file".
    LineProcess(const std::string& executable, const std::vector<std::string>& arguments,
                const std::string& directory, const Environment& environment, char separator,
                const std::optional<std::string>& label, const asio::any_io_executor& executor,
                bool caged = false);
    /// Ends a child that still runs and waits for its reader.
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    std::int32_t pid() const { return child->pid(); }
    bool isRunning() const { return child->isRunning(); }
    /// The frames of standard output; ends after the child has ended. One consumer only.
    AsyncQueue<std::string>& lines() { return frames; }
    /// The last 4000 bytes of the child's standard error.
    std::string stderrTail() const { return diagnostics.current(); }
    /// The child's termination status, once it has ended and its output was read to the end.
    std::optional<std::int32_t> exitStatus() const { return exit.current(); }

    /// Writes the frame and a newline to the child's standard input without waiting for the child: what
    /// its pipe does not take at once waits in a bounded queue. Throws InputClosed when the child has
    /// ended or a write to it failed, HostError when too much already waits.
    void write(std::string_view frame);
    /// Sends the signal to the child alone, when it runs.
    void signal(int number);
    /// Closes the child's input once what waits is written, gives the child 0.4 seconds, then ends it
    /// and everything it started, wherever it went, with the grace (ChildProcess::end). Blocks.
    void terminate(double grace);

private:
    void read(char separator);

    std::unique_ptr<ChildProcess> child;
    std::shared_ptr<InputQueue> input;
    Locked<std::string> diagnostics;
    Locked<std::optional<std::int32_t>> exit;
    AsyncQueue<std::string> frames;
    FileDescriptor stop; ///< an eventfd that ends the reader early
    std::thread reader;
};

} // namespace fb
