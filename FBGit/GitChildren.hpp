#pragma once
// The git children while they run: each is in the child ledger, is watched for a stall, and can be ended at
// once when the service stops.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fb::Git {

/// How long git may sleep without using the processor or moving a byte before it is ended. A git that
/// waits this long waits on something that will not come, such as a pipe planted where it reads a file.
inline constexpr double stallLimit = 5;

/// One git child from its launch to its exit. Made before the launch; `launched` and `exited` are the
/// launch and exit hooks of its spawn request.
class ChildWatch {
public:
    explicit ChildWatch(std::string folder);
    /// Stops watching (the child has exited by then).
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    void launched(pid_t pid);
    void exited();

    /// The child was ended because it stalled.
    bool stalled();
    /// The file it was waiting to open or read then, when the system tells.
    std::optional<std::string> waitedOn();
    /// The child was ended from here (stalled, or the service stops): a lock it held is stale.
    bool ended();
    /// The child's start time (microseconds since 1970), 0 before the launch.
    std::int64_t started();

private:
    friend void endRunning();
    void watch();

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable done_;
    pid_t pid_ = 0;
    std::int64_t started_ = 0;
    bool exited_ = false, stalled_ = false, ended_ = false;
    std::optional<std::string> waitedOn_;
    std::thread watcher_;
};

/// Ends every git child that runs now (the service stops). A git started later runs as usual.
void endRunning();

} // namespace fb::Git
