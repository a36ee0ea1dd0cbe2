/*
 * Picks a log path that no directory entry holds yet, and turns a finished job's outcome into a
 * verification state. Neither function keeps state of its own.
 */
#include "FBEngine/CheckRun.hpp"

#include <cmath>

namespace fb {

std::string checkLogPath(const std::filesystem::path& directory, const std::string& name, Date now) {
    std::string stem = name + "-" + std::to_string(static_cast<std::int64_t>(std::floor(now.unixSeconds())));
    std::filesystem::path folder = directory / "logs";
    std::filesystem::path path = folder / (stem + ".log");
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link counts as taken. If
    // "a-100.log" exists, the next try is "a-100-2.log".
    for (int suffix = 2; std::filesystem::exists(std::filesystem::symlink_status(path, ignored)); ++suffix)
        path = folder / (stem + "-" + std::to_string(suffix) + ".log");
    return path.string();
}

VerificationState judged(const ShellJob::Outcome& outcome) {
    if (outcome.cancelled) return VerificationState::cancelled;
    if (outcome.timedOut) return VerificationState::timedOut;
    return outcome.status == 0 ? VerificationState::passed : VerificationState::failed;
}

} // namespace fb
