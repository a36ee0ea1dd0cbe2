#pragma once
// A task's saved result and the run of the project's check command on it.

#include "Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace fb {

FB_ENUM(VerificationState, running, passed, failed, timedOut, cancelled)

/// A saved result: the commit it is measured from, the commit holding it, and the change counts.
struct ResultInfo {
    std::string base;
    std::string head;
    std::int64_t files = 0;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    /// Files whose mode changed (made executable or not, or turned into a link or back).
    std::int64_t modes = 0;
    /// Files whose lines git did not count (not in time, or too large for git to read): the counts hold
    /// none of theirs.
    std::int64_t uncounted = 0;

    /// Whether any file's lines are not in the counts.
    bool anyUncounted() const { return uncounted > 0; }
    /// Whether no file's lines are in the counts.
    bool uncountedWhole() const { return uncounted > 0 && uncounted >= files; }

    /// The attempt produced no new commit, whatever the counts say.
    bool isEmpty() const { return base == head; }

    bool operator==(const ResultInfo&) const = default;
    FB_FIELDS(ResultInfo, base, head, files, additions, deletions, modes, uncounted)
    FB_TOLERANT(modes, uncounted)
};

/// One run of the check command on a result.
struct Verification {
    VerificationState state = VerificationState::running;
    std::string command;
    std::optional<std::int32_t> exitCode;
    Date startedAt;
    std::optional<Date> finishedAt;
    /// The commit the checks ran on.
    std::string candidate;
    /// Absolute path of the file with the run's whole output.
    std::string logPath;
    /// The last part of the output.
    std::string tail;

    /// A run that starts at `now`.
    static Verification make(std::string command, std::string candidate, std::string logPath, Date now) {
        Verification check;
        check.command = std::move(command);
        check.startedAt = now;
        check.candidate = std::move(candidate);
        check.logPath = std::move(logPath);
        return check;
    }

    bool operator==(const Verification&) const = default;
    FB_FIELDS(Verification, state, command, exitCode, startedAt, finishedAt, candidate, logPath, tail)
};

} // namespace fb
