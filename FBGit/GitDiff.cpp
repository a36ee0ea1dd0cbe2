#include "FBGit/GitDiff.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Values.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitSubmodules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// An index file of its own for one live diff, removed on every way out.
class TemporaryIndex {
public:
    TemporaryIndex() : path_(fs::temp_directory_path() / ("fernbright-index-" + UUID::random().string())) {}
    ~TemporaryIndex() {
        std::error_code ignored;
        fs::remove(path_, ignored);
        fs::remove(path_.string() + ".lock", ignored); // left only when git was killed
    }
    TemporaryIndex(const TemporaryIndex&) = delete;
    TemporaryIndex& operator=(const TemporaryIndex&) = delete;
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

constexpr std::array<std::string_view, 9> fileHeaders = {
    "index ",           "--- ",    "+++ ",     "new file mode", "deleted file mode",
    "similarity index", "rename ", "old mode", "new mode",
};

bool isFileHeader(std::string_view line) {
    for (std::string_view header : fileHeaders)
        if (line.starts_with(header)) return true;
    return false;
}

/// Git writes this mode, and this id, for the side on which a file does not exist.
std::string present(const std::string& mode) {
    return mode.find_first_not_of('0') == std::string::npos ? "" : mode;
}

/// The size of each blob named, from git's object headers alone; a missing one is not listed.
std::map<std::string, std::uint64_t> blobSizes(const GitPlace& place, const std::vector<std::string>& ids) {
    std::string input;
    for (const std::string& id : ids)
        input += id + "\n";
    std::map<std::string, std::uint64_t> sizes;
    if (input.empty()) return sizes;
    ProcessOutput output = run({"cat-file", "--batch-check=%(objectname) %(objectsize)"}, place, {},
                               defaultTimeout, Bytes(input.begin(), input.end()));
    if (!output.ok()) throw failure("cat-file", output);
    for (const std::string& line : pieces(output.text(), '\n')) {
        auto parts = fields(line, ' ');
        if (parts.size() == 2 && parts[1] != "missing")
            sizes[std::string(parts[0])] = static_cast<std::uint64_t>(count(parts[1]));
    }
    return sizes;
}

/// One changed file: what is shown of it (its names as git's bytes until it is returned), its blobs before
/// and after, and the larger blob's size.
struct Change {
    FileDiff file;
    std::string before, after;
    std::uint64_t size = 0;
    bool counted = false;
    bool patched = false;
};

/// Files compared by one git.
struct Unit {
    std::vector<std::size_t> files;
    bool split = false; ///< part of a unit that did not finish in time: never joined to others again
};

/// The changed files between two trees, and git's diff of what they hold, run within a budget: the files
/// are compared the cheapest first, a few at a time, and a group that does not finish in its time is split,
/// so that whether a file is counted and shown depends on what it costs, not on the files beside it.
class Comparison {
public:
    Comparison(GitPlace place, std::vector<std::string> revisions, Environment extra,
               const DiffBudget& budget)
        : place_(std::move(place)), revisions_(std::move(revisions)), extra_(std::move(extra)),
          budget_(budget) {
        std::vector<std::string> arguments = {"diff", "--raw", "--no-abbrev", "-z"};
        append(arguments, Options::diff());
        append(arguments, revisions_);
        std::vector<std::string> ids;
        for (NameStatus& entry : rawStatus(mustExact(arguments, place_, extra_))) {
            Change change;
            change.file.path = std::move(entry.path);
            change.file.oldPath = std::move(entry.oldPath);
            change.file.status = entry.status.substr(0, 1);
            change.file.oldMode = present(entry.oldMode);
            change.file.newMode = present(entry.newMode);
            change.before = present(entry.oldId);
            change.after = present(entry.newId);
            for (const std::string* id : {&change.before, &change.after})
                if (!id->empty()) ids.push_back(*id);
            changes.push_back(std::move(change));
        }
        std::map<std::string, std::uint64_t> sizes = blobSizes(place_, ids);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            Change& change = changes[i];
            for (const std::string* id : {&change.before, &change.after})
                if (auto found = sizes.find(*id); found != sizes.end())
                    change.size = std::max(change.size, found->second);
            // Keyed by the names' bytes: two names that are not UTF-8 may only look alike.
            byPath_[change.file.path] = i;
            byHeader_[patchHeader(change.file.oldPath.empty() ? change.file.path : change.file.oldPath,
                                  change.file.path)] = i;
        }
        // The budget is for comparing what the files hold; listing them is not bounded by it.
        deadline_ = Clock::now() + seconds(budget.total);
    }

    /// Counts the lines of the first `limit` files, leaving `reserve` seconds of the budget to what follows.
    void countLines(std::size_t limit, double reserve) {
        std::vector<std::size_t> files;
        for (std::size_t i = 0; i < changes.size() && i < limit; ++i)
            files.push_back(i);
        schedule(std::move(files), deadline_ - seconds(reserve),
                 [this](const std::vector<std::size_t>& unit, double timeout) {
                     return countUnit(unit, timeout);
                 });
    }

    /// Reads the patches of the counted files among the first `limit`: each cut at `patchLimit` bytes, at
    /// most `totalLimit` bytes read in all, the smaller files' first.
    void readPatches(std::size_t limit, std::size_t patchLimit, std::size_t totalLimit) {
        patchLimit_ = patchLimit;
        bytesLeft_ = totalLimit;
        std::vector<std::size_t> files;
        // Over the big-file size git does not diff a file as text: nothing to show.
        for (std::size_t i = 0; i < changes.size() && i < limit; ++i)
            if (changes[i].counted && changes[i].size <= bigFileSize) files.push_back(i);
        schedule(std::move(files), deadline_, [this](const std::vector<std::size_t>& unit, double timeout) {
            return patchUnit(unit, timeout);
        });
    }

    std::vector<Change> changes;

private:
    /// What a unit's git leaves to try again; none when it did not finish in time or failed.
    using Outcome = std::optional<std::vector<std::size_t>>;

    static Clock::duration seconds(double count) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
    }
    static double secondsUntil(Clock::time_point until) {
        return std::chrono::duration<double>(until - Clock::now()).count();
    }
    static void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
        to.insert(to.end(), more.begin(), more.end());
    }
    /// What a file costs to compare, as far as its size tells: nothing when git need not read it.
    std::uint64_t cost(std::size_t i) const {
        const Change& change = changes[i];
        return change.before == change.after || change.size > bigFileSize ? 0 : change.size;
    }
    std::uint64_t cost(const Unit& unit) const {
        std::uint64_t sum = 0;
        for (std::size_t i : unit.files)
            sum += cost(i);
        return sum;
    }
    /// Files share a git only with files of about their size, so that a small file never waits on a large
    /// one: all the small files, then each doubling of size.
    static int sizeClass(std::uint64_t cost) {
        return cost <= smallFile ? 0 : static_cast<int>(std::bit_width(cost));
    }
    bool joins(const Unit& unit, const Unit& next, std::uint64_t bytes) const {
        return !unit.split && !next.split && cost(unit) + cost(next) <= bytes &&
               sizeClass(cost(unit.files.front())) == sizeClass(cost(next.files.front()));
    }

    /// Runs `attempt` over `files` until `until`, the cheapest first, in units of files of about the same
    /// size that together hold at most `alone` bytes (twice as many after each unit that took little time).
    /// Each unit gets at most `quick` seconds, yet leaves each unit after it its share of the time; a unit
    /// that does not finish is split in two, and a single file that does not gets up to `perFile` seconds
    /// once every unit had its try, the smaller files first.
    template <class Attempt>
    void schedule(std::vector<std::size_t> files, Clock::time_point until, Attempt attempt) {
        auto cheaper = [this](std::size_t a, std::size_t b) { return cost(a) < cost(b); };
        std::stable_sort(files.begin(), files.end(), cheaper);
        std::deque<Unit> pending;
        for (std::size_t i : files) {
            Unit next{{i}};
            if (pending.empty() || !joins(pending.back(), next, budget_.alone))
                pending.push_back(std::move(next));
            else
                pending.back().files.push_back(i);
        }
        if (pending.empty()) return;
        const double share =
            std::min(budget_.quick, secondsUntil(until) / (2.0 * static_cast<double>(pending.size())));
        std::uint64_t joined = budget_.alone;
        int lastClass = -1;
        std::vector<std::size_t> slow;
        while (!pending.empty() && secondsUntil(until) > 0) {
            Unit unit = std::move(pending.front());
            pending.pop_front();
            // What was learnt of one size says nothing of the next.
            if (int size = sizeClass(cost(unit.files.front())); size != lastClass) {
                joined = budget_.alone;
                lastClass = size;
            }
            while (!pending.empty() && joins(unit, pending.front(), joined)) {
                unit.files.insert(unit.files.end(), pending.front().files.begin(),
                                  pending.front().files.end());
                pending.pop_front();
            }
            double left = secondsUntil(until);
            double timeout = std::min(
                {budget_.quick, std::max(share, left - share * static_cast<double>(pending.size())), left});
            Clock::time_point begin = Clock::now();
            Outcome outcome = attempt(unit.files, timeout);
            if (outcome) {
                if (secondsUntil(begin + seconds(timeout / 4)) > 0) joined = std::min(joined * 2, maxJoined);
                if (!outcome->empty()) pending.push_front({std::move(*outcome), true});
            } else if (unit.files.size() > 1) {
                joined = budget_.alone;
                auto middle = unit.files.begin() + static_cast<std::ptrdiff_t>(unit.files.size() / 2);
                pending.push_front({{middle, unit.files.end()}, true});
                pending.push_front({{unit.files.begin(), middle}, true});
            } else {
                slow.push_back(unit.files.front());
            }
        }
        std::stable_sort(slow.begin(), slow.end(), cheaper);
        for (std::size_t i : slow)
            if (double left = secondsUntil(until); left > 0) attempt({i}, std::min(budget_.perFile, left));
    }

    /// The pathspecs that give git the unit's files: each of them, or, when that list is the longer one,
    /// every other changed file excluded.
    std::vector<std::string> pathspecs(const std::vector<std::size_t>& unit) const {
        std::vector<bool> inUnit(changes.size());
        for (std::size_t i : unit)
            inUnit[i] = true;
        bool include = unit.size() * 2 <= changes.size();
        std::vector<std::string> specs;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (inUnit[i] != include) continue;
            for (const std::string* path : {&changes[i].file.path, &changes[i].file.oldPath})
                if (!path->empty()) specs.push_back((include ? ":(literal)" : ":(exclude,literal)") + *path);
        }
        return specs;
    }

    std::vector<std::string> command(std::vector<std::string> arguments,
                                     const std::vector<std::size_t>& unit) const {
        append(arguments, Options::diff());
        append(arguments, revisions_);
        append(arguments, pathspecs(unit));
        return arguments;
    }

    Outcome countUnit(const std::vector<std::size_t>& unit, double timeout) {
        ProcessOutput output;
        try {
            output = run(command({"diff", "--numstat", "-z"}, unit), place_, extra_, timeout);
        } catch (const HostError&) {
            return std::nullopt; // timed out, or stopped
        }
        if (!output.ok()) return std::nullopt;
        // A change of type is two entries and two parts of one path: a deletion and an addition.
        std::set<std::size_t> seen;
        for (const NumStat& entry : numStat(printed(output))) {
            auto found = byPath_.find(entry.path);
            if (found == byPath_.end()) continue;
            Change& change = changes[found->second];
            if (seen.insert(found->second).second) change.file.additions = change.file.deletions = 0;
            // Over the big-file size git counts a blob as binary without looking at it: not known to be one.
            change.file.binary = entry.added == "-" && change.size <= bigFileSize;
            change.file.additions += count(entry.added);
            change.file.deletions += count(entry.deleted);
            change.counted = true;
        }
        return std::vector<std::size_t>();
    }

    Outcome patchUnit(const std::vector<std::size_t>& unit, double timeout) {
        if (bytesLeft_ == 0) return std::vector<std::size_t>();
        // Each file's share of what is read: its part to the patch limit and a byte more, and its header
        // lines (paths quoted with escapes of up to four bytes a byte, ids, modes, a rename's lines).
        std::size_t share = 0;
        for (std::size_t i : unit)
            share +=
                patchLimit_ + 1 + 512 + 8 * (changes[i].file.path.size() + changes[i].file.oldPath.size());
        Subprocess::OutputBound bound{Subprocess::OutputBound::Keep::head, std::min(bytesLeft_, share)};
        ProcessOutput output;
        try {
            output = run(command({"diff", "--patch", "--unified=3"}, unit), place_, extra_, timeout,
                         std::nullopt, bound);
        } catch (const HostError&) {
            return std::nullopt;
        }
        std::string_view read = printed(output).substr(0, bound.bytes);
        // Reaching the bound counts as cut; git is stopped there, and its exit then says nothing.
        bool cut = read.size() >= bound.bytes;
        if (!output.ok() && !cut) return std::nullopt;
        bytesLeft_ -= read.size();
        std::map<std::size_t, std::string> parts;
        std::optional<std::size_t> last;
        for (const PatchPart& part : split(read)) {
            auto found = byHeader_.find(part.header);
            if (found == byHeader_.end()) continue;
            auto [at, first] = parts.try_emplace(found->second, part.text);
            if (!first) at->second += "\n" + part.text;
            last = found->second;
        }
        for (auto& [i, whole] : parts) {
            Change& change = changes[i];
            std::string text = decodeUTF8(whole);
            change.patched = true;
            change.file.patch = TextBound::head(text, patchLimit_);
            change.file.truncated = (cut && i == last) || text.size() > patchLimit_;
        }
        // The files the unit's share left no room for are read again on shares of their own, while the
        // total lasts.
        std::vector<std::size_t> rest;
        if (cut && bytesLeft_ > 0)
            for (std::size_t i : unit)
                if (!parts.contains(i)) rest.push_back(i);
        if (!rest.empty() && parts.empty()) return std::nullopt;
        return rest;
    }

    static constexpr std::uint64_t maxJoined = std::uint64_t(1) << 40;
    static constexpr std::uint64_t smallFile = 64 << 10;

    GitPlace place_;
    std::vector<std::string> revisions_;
    Environment extra_;
    DiffBudget budget_;
    Clock::time_point deadline_;
    std::map<std::string, std::size_t> byPath_, byHeader_;
    std::size_t patchLimit_ = 0;
    std::size_t bytesLeft_ = 0;
};

} // namespace

ResultInfo stat(const GitPlace& repo, const std::string& base, const std::string& head,
                std::vector<std::string>* uncounted, const DiffBudget& budget) {
    checkRef(base);
    checkRef(head);
    Comparison comparison(repo, {"--end-of-options", base, head, "--"}, {}, budget);
    comparison.countLines(comparison.changes.size(), 0);
    ResultInfo info;
    info.base = base;
    info.head = head;
    for (const Change& change : comparison.changes) {
        ++info.files;
        info.additions += change.file.additions;
        info.deletions += change.file.deletions;
        if (change.file.modeChanged()) ++info.modes;
        if (!change.counted && uncounted) uncounted->push_back(shownName(change.file.path));
    }
    return info;
}

std::vector<FileDiff> diff(const GitPlace& place, const std::string& base,
                           const std::optional<std::string>& head, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit, const DiffBudget& budget) {
    checkRef(base);
    if (head) checkRef(*head);
    std::optional<TemporaryIndex> index;
    Environment extra;
    std::vector<std::string> revisions;
    if (head) {
        revisions = {"--end-of-options", base, *head, "--"};
    } else {
        index.emplace();
        extra["GIT_INDEX_FILE"] = index->path();
        must({"read-tree", "HEAD"}, place, extra);
        stageAll(place, extra, liveStaging(place, extra));
        revisions = {"--cached", "--end-of-options", base, "--"};
    }
    Comparison comparison(place, revisions, extra, budget);
    comparison.countLines(fileLimit, budget.patches);
    comparison.readPatches(fileLimit, patchLimit, totalLimit);
    std::vector<FileDiff> files;
    for (Change& change : comparison.changes) {
        if (files.size() == fileLimit) break;
        change.file.uncounted = !change.counted;
        // No part of the patch read for it: its patch is missing.
        if (!change.patched) change.file.truncated = true;
        change.file.path = shownName(change.file.path);
        if (!change.file.oldPath.empty()) change.file.oldPath = shownName(change.file.oldPath);
        files.push_back(std::move(change.file));
    }
    return files;
}

std::vector<PatchPart> split(std::string_view patch) {
    std::vector<PatchPart> parts;
    std::optional<std::vector<std::string_view>> lines;
    std::string_view header;
    bool inHunks = false;
    auto finish = [&] {
        if (!lines) return;
        PatchPart part{std::string(header), {}};
        for (std::size_t i = 0; i < lines->size(); ++i) {
            if (i > 0) part.text += '\n';
            part.text += (*lines)[i];
        }
        parts.push_back(std::move(part));
    };
    for (std::string_view line : fields(patch, '\n')) {
        if (line.starts_with("diff --git ")) {
            finish();
            lines.emplace();
            header = line;
            inHunks = false;
            continue;
        }
        if (!lines || (!inHunks && isFileHeader(line))) continue;
        if (line.starts_with("@@")) inHunks = true;
        lines->push_back(line);
    }
    finish();
    return parts;
}

std::string patchHeader(const std::string& oldPath, const std::string& path) {
    // With core.quotepath off, git leaves bytes that are not ASCII as they are.
    return "diff --git " + Git::quoted("a/" + oldPath) + " " + Git::quoted("b/" + path);
}

} // namespace fb::Git
