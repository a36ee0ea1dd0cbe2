#pragma once
// The git children while they run: each is in the child ledger, is watched for a stall and for its memory,
// and can be ended at once when the service stops.

#include "FBGit/GitRunner.hpp"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fb::Git {

/// How long git may sleep without using the processor or moving a byte before it is ended. A git that
/// waits this long waits on something that will not come, such as a pipe planted where it reads a file.
/// A git waiting on a program it started (a hook, a filter) is not stalled: only its time-out bounds that.
inline constexpr double stallLimit = 5;

/// One git child from its launch to its exit. Made before the launch; `launched` and `exited` are the
/// launch and exit hooks of its spawn request.
class ChildWatch {
public:
    /// Why the child was ended from here.
    enum class Ending { none, stalled, outOfMemory, outOfProcessorTime, stopping };

    /// `timeout`: when the run ends the child, in seconds after its launch; `processorLimit`: the processor
    /// time (user and system seconds) its gits may use before they are ended, whatever the machine's load.
    ChildWatch(std::string folder, double timeout, std::optional<double> processorLimit = std::nullopt);
    /// Stops watching (the child has exited by then).
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    void launched(pid_t pid);
    void exited();
    /// The processor time its gits used, as last looked at (only when a limit is set).
    double processorTime();

    Ending ending();
    /// The file it was waiting to open or read when it stalled, when the system tells.
    std::optional<std::string> waitedOn();
    /// The child was ended from here (stalled, past its memory bound, or the service stops): a lock it held
    /// is stale.
    bool ended();
    /// The program git started (a hook, a filter) that was running when last looked at before the time-out.
    std::optional<std::string> program();
    /// The child's start time (microseconds since 1970), 0 before the launch.
    std::int64_t started();

private:
    friend void endRunning();
    void watch();
    /// Ends the child's tree for `why`.
    void end(Ending why);

    std::string folder_;
    double timeout_;
    std::optional<double> processorLimit_;
    double processorTime_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    pid_t pid_ = 0;
    std::int64_t started_ = 0;
    std::chrono::steady_clock::time_point launchedAt_;
    bool exited_ = false;
    Ending ending_ = Ending::none;
    std::optional<std::string> waitedOn_, program_;
    std::thread watcher_;
};

/// Ends every git child that runs now (the service stops). A git started later runs as usual.
void endRunning();

/// The processor time a git may use (its own, which the machine's load does not stretch as it does the wall
/// clock's), and what it used, as last looked at (at most a twentieth of a second before it ended).
struct ProcessorBound {
    double seconds = 0;  ///< the most it may use
    double used = 0;     ///< set by the run: what it used, also when it was ended for using more
    bool ranOut = false; ///< set by the run: it was ended for its processor time, its memory or its time-out
};

/// `run` (GitRunner) within a bound of processor time too: a git that uses more is ended, and the run throws
/// "git <sub-command>: used more than <seconds> seconds of processor time".
ProcessOutput run(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra,
                  double timeout, const std::optional<Bytes>& input, Subprocess::OutputBound bound,
                  ProcessorBound& processor);

} // namespace fb::Git
