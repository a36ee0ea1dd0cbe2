/*
 * Keeps a file of running children, so that a later process can end those whose host is gone.
 * Recording and forgetting change the entries in memory, and each change rewrites the file, merged
 * with the entries of other live hosts; nothing is written until a file is attached. Reaping reads
 * the file back, ends what was left behind and keeps the entries whose host still runs. A running
 * process is recognised by its id and start time together.
 */
#include "ChildLedger.hpp"

#include "ProcessTree.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace fb {

namespace {

/// The boot time in seconds since 1970, from /proc/stat.
std::optional<std::int64_t> bootTime() {
    std::ifstream file("/proc/stat");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with("btime ")) return std::stoll(line.substr(6));
    return std::nullopt;
}

// An id can pass to a later process, so the start time must match too; one that cannot be read
// equals no number.
bool runs(std::int32_t pid, std::int64_t started) {
    return pid > 1 && ProcessTree::isAlive(pid) && ChildLedger::started(pid) == started;
}

/// A child that led its own group ended with its engine (the kernel ends every child with it) and left
/// members of its group running. While the group has members its id cannot name another process.
bool groupRemains(std::int32_t leader) {
    return leader > 1 && !ProcessTree::isAlive(leader) && !ProcessTree::members(leader).empty();
}

std::vector<ChildLedger::Entry> readEntries(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    try {
        return fromJsonText<std::vector<ChildLedger::Entry>>(text, DateChannel::store);
    } catch (const std::exception&) {
        // Text that cannot be parsed counts as an empty ledger, and the next write replaces it.
        return {};
    }
}

/// Replaces the file through a temporary file in the same folder; failures are ignored.
void writeEntries(const std::filesystem::path& file, const std::vector<ChildLedger::Entry>& entries) {
    std::string text = toJsonText(entries, DateChannel::store);
    std::string temporary = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::close(fd) == 0 && written;
    std::error_code error;
    // The rename swaps the file in one step, so a reader gets the old text or the new, not a part.
    if (written) std::filesystem::rename(temporary, file, error);
    if (!written || error) std::filesystem::remove(temporary, error);
}

} // namespace

ChildLedger& ChildLedger::shared() {
    static ChildLedger ledger;
    return ledger;
}

std::optional<std::int64_t> ChildLedger::started(pid_t pid) {
    if (pid <= 1) return std::nullopt;
    auto process = ProcessTree::info(pid);
    auto boot = bootTime();
    if (!process || !boot) return std::nullopt;
    auto ticksPerSecond = static_cast<std::int64_t>(::sysconf(_SC_CLK_TCK));
    auto ticks = static_cast<std::int64_t>(process->startTicks);
    // Microseconds since 1970. Whole seconds and the remainder are scaled apart, which keeps the
    // products small: at 100 ticks per second, 12345 ticks give 123000000 + 45 * 1000000 / 100 =
    // 123450000 after boot.
    return *boot * 1'000'000 + ticks / ticksPerSecond * 1'000'000 +
           ticks % ticksPerSecond * 1'000'000 / ticksPerSecond;
}

void ChildLedger::attach(const std::filesystem::path& file) {
    state_.withLock([&](State& state) { state.file = file; });
    write();
}

void ChildLedger::record(pid_t pid, const std::string& what, const std::optional<std::string>& folder) {
    if (pid < 2) return;
    auto childStarted = started(pid);
    auto ownStarted = started(::getpid());
    // Without both start times the entry could not be matched later, so none is made.
    if (!childStarted || !ownStarted) return;
    state_.withLock([&](State& state) {
        state.entries[pid] = Entry{pid, *childStarted, ::getpid(), *ownStarted, what, folder};
    });
    write();
}

void ChildLedger::forget(pid_t pid) {
    if (state_.withLock([&](State& state) { return state.entries.erase(pid) > 0; })) write();
}

void ChildLedger::write() {
    // Held from copying the state until the rename, so that a slower thread cannot put an older
    // copy over a newer one.
    std::lock_guard serial(writing_);
    auto [file, own] =
        state_.withLock([](const State& state) { return std::pair(state.file, state.entries); });
    if (!file) return;
    std::vector<Entry> entries;
    // This process's entries come from memory, and those of ended hosts are dropped, so reap has
    // to read the file before the first write to find their children.
    for (const auto& entry : readEntries(*file))
        if (entry.host != ::getpid() && runs(entry.host, entry.hostStarted)) entries.push_back(entry);
    for (const auto& [_, entry] : own)
        entries.push_back(entry);
    writeEntries(*file, entries);
}

bool ChildLedger::Entry::ownerRuns() const {
    return host == ::getpid() || runs(host, hostStarted);
}

std::vector<ChildLedger::Entry> ChildLedger::left(const std::filesystem::path& file) {
    std::vector<Entry> entries = readEntries(file);
    std::erase_if(entries, [](const Entry& entry) { return entry.ownerRuns(); });
    return entries;
}

std::vector<ChildLedger::Entry> ChildLedger::reap(const std::filesystem::path& file) {
    std::vector<Entry> retained, ended;
    for (const auto& entry : readEntries(file)) {
        if (entry.ownerRuns()) {
            retained.push_back(entry);
        } else if (runs(entry.pid, entry.started)) {
            // A leader of its own group (a demo command) takes along what left its tree.
            if (::getpgid(entry.pid) == entry.pid)
                ProcessTree::terminateGroup(entry.pid, 2);
            else
                ProcessTree::terminate(entry.pid, 2);
            ended.push_back(entry);
        } else if (groupRemains(entry.pid)) {
            ProcessTree::terminateGroup(entry.pid, 2);
            ended.push_back(entry);
        }
    }
    // An entry whose process and group are both gone is in neither list: it leaves the file
    // without being reported.
    writeEntries(file, retained);
    return ended;
}

} // namespace fb
