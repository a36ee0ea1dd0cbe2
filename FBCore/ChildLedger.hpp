#pragma once
// The file that remembers long-lived children (agents, check jobs) while they live, so that the next
// engine can end what a crashed one left running. A child is known by its pid and its start time.

#include "Coding.hpp"
#include "Locked.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fb {

class ChildLedger {
public:
    struct Entry {
        std::int32_t pid = 0;
        std::int64_t started = 0; ///< microseconds since 1970
        std::int32_t host = 0;    ///< the engine process that started the child
        std::int64_t hostStarted = 0;
        std::string what; ///< "check", "git", or the agent's label
        /// Where a git child works, so that the next engine can clear the lock a killed git left there.
        std::optional<std::string> folder;
        /// The engine that recorded it is this process or still runs.
        bool ownerRuns() const;
        bool operator==(const Entry&) const = default;
        FB_FIELDS(Entry, pid, started, host, hostStarted, what, folder)
    };

    /// The process-wide ledger; detached (memory only) until `attach`.
    static ChildLedger& shared();

    ChildLedger() = default;
    ChildLedger(const ChildLedger&) = delete;
    ChildLedger& operator=(const ChildLedger&) = delete;

    /// Binds the ledger to its file and writes it.
    void attach(const std::filesystem::path& file);
    /// Remembers a child that was just launched; ignored for ids below 2 and children already gone.
    void record(pid_t pid, const std::string& what, const std::optional<std::string>& folder = std::nullopt);
    /// Forgets a child that ended.
    void forget(pid_t pid);

    /// A process's start time in microseconds since 1970.
    static std::optional<std::int64_t> started(pid_t pid);
    /// Ends the children that dead engines left in `file` (and what remains of the process group of one
    /// that led its own and has ended), keeps live engines' entries, and returns the ended ones.
    static std::vector<Entry> reap(const std::filesystem::path& file);
    /// The entries in `file` of engines that are gone: what `reap` ends or finds ended already.
    static std::vector<Entry> left(const std::filesystem::path& file);

private:
    struct State {
        std::optional<std::filesystem::path> file;
        std::map<pid_t, Entry> entries;
    };

    void write();

    Locked<State> state_;
    std::mutex writing_; ///< one write at a time, so the last change is the one on disk
};

} // namespace fb
