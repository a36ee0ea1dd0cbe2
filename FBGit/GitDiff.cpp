#include "FBGit/GitDiff.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Values.hpp"
#include "FBGit/GitChildren.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <set>

namespace fb::Git {

namespace {

using Clock = std::chrono::steady_clock;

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
std::map<std::string, std::uint64_t> blobSizes(const GitPlace& place, const std::vector<std::string>& ids,
                                               double timeout) {
    std::string input;
    for (const std::string& id : ids)
        input += id + "\n";
    std::map<std::string, std::uint64_t> sizes;
    if (input.empty()) return sizes;
    ProcessOutput output = run({"cat-file", "--batch-check=%(objectname) %(objectsize)"}, place, {}, timeout,
                               Bytes(input.begin(), input.end()));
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
    /// The processor time of the group's git that counted it; none when no group counted it.
    double took = 0;
};

/// Files compared by one git, and the round it is tried in: each round doubles a group's processor time.
struct Unit {
    std::vector<std::size_t> files;
    int round = 0;
};

/// The changed files between two trees, and git's diff of what they hold, run within a budget of git's
/// own processor time: one git over all the files and, beside it for the counts or after it for the
/// patches, groups of files of about the same size, the smallest first, each on processor time in proportion
/// to its files' sizes and doubled each round for those that did not finish. So whether a file is counted
/// and what its patch holds depend on what it costs, not on the files beside it nor on the machine's load.
class Comparison {
public:
    Comparison(GitPlace place, std::vector<std::string> revisions, Environment extra,
               const DiffBudget& budget)
        : place_(std::move(place)), revisions_(std::move(revisions)), extra_(std::move(extra)),
          budget_(budget), deadline_(Clock::now() + seconds(budget.wall)) {
        std::vector<std::string> ids;
        for (NameStatus& entry : rawStatus(list())) {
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
        std::map<std::string, std::uint64_t> sizes =
            blobSizes(place_, ids, std::max(shortestListing, secondsUntil(deadline_)));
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
    }

    /// The listing of the change, bounded by the whole call's time and, as its rename detection can take
    /// minutes, by the processor time of the whole budget and half the wall clock's; a listing that runs out
    /// of that (or of memory) is made again without renames, which reads no file.
    std::string list() {
        // No changed file is known yet, so the command names none: it lists them all.
        auto arguments = [this] { return command({"diff", "--raw", "--no-abbrev", "-z"}, {}); };
        std::optional<ProcessOutput> listed;
        ProcessorBound processor{budget_.processor};
        try {
            listed = run(arguments(), place_, extra_, budget_.wall / 2, std::nullopt, {}, processor);
        } catch (const HostError&) {
            if (!processor.ranOut) throw;
        }
        if (!listed) {
            renames_ = false;
            listed = run(arguments(), place_, extra_, std::max(shortestListing, secondsUntil(deadline_)));
        }
        if (!listed->ok()) throw failure("diff", *listed);
        return std::string(printed(*listed));
    }

    /// The first `limit` files.
    std::vector<std::size_t> first(std::size_t limit) const {
        std::vector<std::size_t> files;
        for (std::size_t i = 0; i < changes.size() && i < limit; ++i)
            files.push_back(i);
        return files;
    }

    /// Counts the lines of `files` within `until` of the wall clock's time left. One git over all of them,
    /// which is quick for ordinary files, runs beside the groups from the start, each on half the processor
    /// time, so a file git cannot compare in time costs the clock that half once, not once in each; the
    /// groups start after a short head start of that git's and stop once it has counted every file. That git
    /// may take `wholeShare` of the wall clock's time left, which it spends whole when a file is too costly.
    void countLines(const std::vector<std::size_t>& files, double until = 1, double wholeShare = 1) {
        const Clock::time_point end = Clock::now() + seconds(secondsUntil(deadline_) * until);
        const double half = budget_.processor / 2, timeout = secondsUntil(end) * wholeShare;
        wholeCounted_ = files.empty();
        if (files.empty() || timeout < shortestTry) return;
        std::atomic<bool> counted = false;
        auto whole =
            std::async(std::launch::async, [this, &counted, half, timeout,
                                            arguments = command({"diff", "--numstat", "-z"}, files)] {
                ProcessorBound processor{half};
                std::optional<ProcessOutput> output;
                try {
                    output = run(arguments, place_, extra_, timeout, std::nullopt, {}, processor);
                } catch (const HostError&) {
                    return output; // out of time, or stopped
                }
                counted = output->ok();
                return output;
            });
        // Most changes are counted by that git alone in a moment; the groups start only after it.
        if (whole.wait_for(headStart) != std::future_status::ready || !counted)
            inGroups(files, &Comparison::countUnit, end, half, counted);
        std::optional<ProcessOutput> output = whole.get();
        wholeCounted_ = output && output->ok();
        if (wholeCounted_) record(*output);
    }

    /// Each file's patch is cut at `bytes`, and its part of git's output read to a little more.
    void boundPatches(std::size_t bytes) { patchBytes_ = bytes; }

    /// Reads the patches of the counted files among `files`.
    void readPatches(const std::vector<std::size_t>& files) {
        std::vector<std::size_t> kept;
        for (std::size_t i : files)
            if (changes[i].counted && changes[i].size <= bigFileSize) kept.push_back(i);
        double left = budget_.processor;
        // One git over them all, again over what a cut patch left to read, on what is left of the first half
        // of the processor time and half the wall clock's; when one git could not count the whole change, one
        // could not show it either.
        while (wholeCounted_ && !kept.empty()) {
            const double whole = left - budget_.processor / 2;
            if (whole < shortestTry) break;
            ProcessorBound processor{whole};
            double timeout = secondsUntil(deadline_) / 2;
            if (timeout < shortestTry) return;
            Outcome outcome = patchUnit(kept, processor, timeout);
            left -= processor.used;
            if (!outcome || outcome->size() == kept.size()) break;
            kept = std::move(*outcome);
        }
        inGroups(kept, &Comparison::patchUnit, deadline_, left, std::atomic<bool>(false));
    }

    /// The number of files, at least one.
    static double shares(const std::vector<std::size_t>& files) {
        return static_cast<double>(std::max<std::size_t>(files.size(), 1));
    }

    std::vector<Change> changes;

private:
    /// What a unit's git leaves to try again; none when it did not finish within its bounds, or failed.
    using Outcome = std::optional<std::vector<std::size_t>>;
    /// One git over a unit's files, within a bound of processor time and a time-out in seconds.
    using Attempt = Outcome (Comparison::*)(const std::vector<std::size_t>&, ProcessorBound&, double);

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
    /// What a file's git needs at least in its first round: in proportion to its size, and no less than
    /// its counting took.
    double estimate(std::size_t i) const {
        return std::max(startCost + perByte * static_cast<double>(cost(i)), changes[i].took);
    }
    std::vector<std::size_t> cheapestFirst(std::vector<std::size_t> files) const {
        std::stable_sort(files.begin(), files.end(),
                         [this](std::size_t a, std::size_t b) { return estimate(a) < estimate(b); });
        return files;
    }
    /// Files share a git only with files of about their size, so that a small file never waits on a large
    /// one: all the small files, then each doubling of size.
    static int sizeClass(std::uint64_t cost) {
        return cost <= smallFile ? 0 : static_cast<int>(std::bit_width(cost));
    }
    /// The processor time a unit's git gets in its first round: a git's start and a rate per byte that git's
    /// diff of text meets with room to spare.
    double firstRound(const std::vector<std::size_t>& unit) const {
        std::uint64_t bytes = 0;
        double took = 0;
        for (std::size_t i : unit) {
            bytes += cost(i);
            took = std::max(took, changes[i].took);
        }
        return std::max(startCost + perByte * static_cast<double>(bytes), took);
    }

    /// Runs `attempt` over `files` in units of files of about the same size that together hold at most
    /// `alone` bytes, the cheapest first, round by round, on `left` seconds of processor time until `end`, or
    /// until `done`.
    void inGroups(const std::vector<std::size_t>& files, Attempt attempt, Clock::time_point end, double left,
                  const std::atomic<bool>& done) {
        std::deque<Unit> pending, next;
        std::uint64_t bytes = 0;
        for (std::size_t i : cheapestFirst(files)) {
            if (pending.empty() || bytes + cost(i) > budget_.alone ||
                sizeClass(cost(pending.back().files.front())) != sizeClass(cost(i))) {
                pending.push_back({});
                bytes = 0;
            }
            pending.back().files.push_back(i);
            bytes += cost(i);
        }
        while (!pending.empty() && !done) {
            Unit unit = std::move(pending.front());
            pending.pop_front();
            ProcessorBound processor{std::min(left, firstRound(unit.files) * std::ldexp(1.0, unit.round))};
            double timeout = secondsUntil(end);
            if (processor.seconds < shortestTry || timeout < shortestTry) return;
            Outcome outcome = (this->*attempt)(unit.files, processor, timeout);
            if (outcome && attempt == &Comparison::countUnit)
                for (std::size_t i : unit.files)
                    changes[i].took = processor.used;
            if (outcome) {
                if (!outcome->empty()) pending.push_front({std::move(*outcome), unit.round});
            } else if (unit.files.size() > 1) {
                // Split and tried again in this round: the half without the costly file finishes.
                auto middle = unit.files.begin() + static_cast<std::ptrdiff_t>(unit.files.size() / 2);
                pending.push_front({{middle, unit.files.end()}, unit.round});
                pending.push_front({{unit.files.begin(), middle}, unit.round});
            } else if (processor.seconds < left && unit.round < lastRound) {
                next.push_back({unit.files, unit.round + 1});
            }
            left -= processor.used;
            if (pending.empty()) std::swap(pending, next);
        }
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
        if (!renames_) arguments.push_back("--no-renames");
        append(arguments, revisions_);
        append(arguments, pathspecs(unit));
        return arguments;
    }

    Outcome countUnit(const std::vector<std::size_t>& unit, ProcessorBound& processor, double timeout) {
        ProcessOutput output;
        try {
            output = run(command({"diff", "--numstat", "-z"}, unit), place_, extra_, timeout, std::nullopt,
                         {}, processor);
        } catch (const HostError&) {
            return std::nullopt; // out of time, or stopped
        }
        if (!output.ok()) return std::nullopt;
        record(output);
        return std::vector<std::size_t>();
    }

    /// Takes the counts of git's numstat.
    void record(const ProcessOutput& output) {
        // A change of type is two entries and two parts of one path: a deletion and an addition.
        std::set<std::size_t> seen, unread;
        for (const NumStat& entry : numStat(printed(output))) {
            auto found = byPath_.find(entry.path);
            if (found == byPath_.end()) continue;
            Change& change = changes[found->second];
            if (seen.insert(found->second).second) change.file.additions = change.file.deletions = 0;
            // Over the big-file size git takes a blob for binary without reading it: its lines, which may
            // well be text, are not counted, unless both sides are the same blob (a rename, a mode change).
            bool big = entry.added == "-" && change.size > bigFileSize;
            if (big && change.before != change.after) unread.insert(found->second);
            change.file.binary = entry.added == "-" && !big;
            change.file.additions += count(entry.added);
            change.file.deletions += count(entry.deleted);
            change.counted = true;
        }
        for (std::size_t i : unread) {
            FileDiff& file = changes[i].file;
            file.additions = file.deletions = 0;
            file.binary = changes[i].counted = false;
        }
    }

    Outcome patchUnit(const std::vector<std::size_t>& unit, ProcessorBound& processor, double timeout) {
        // Each file's part of what is read: its patch to the bound and two bytes more, so that a part cut
        // there is known to be longer than the bound whatever line break ends it, and its header lines
        // (paths quoted with escapes of up to four bytes a byte, ids, modes, a rename's lines).
        std::size_t bytes = 0;
        for (std::size_t i : unit)
            bytes +=
                patchBytes_ + 2 + 512 + 8 * (changes[i].file.path.size() + changes[i].file.oldPath.size());
        Subprocess::OutputBound bound{Subprocess::OutputBound::Keep::head, bytes};
        ProcessOutput output;
        try {
            output = run(command({"diff", "--patch", "--unified=3"}, unit), place_, extra_, timeout,
                         std::nullopt, bound, processor);
        } catch (const HostError&) {
            return std::nullopt;
        }
        std::string_view read = printed(output).substr(0, bound.bytes);
        // Reaching the bound counts as cut; git is stopped there, and its exit then says nothing.
        bool cut = read.size() >= bound.bytes;
        if (!output.ok() && !cut) return std::nullopt;
        std::map<std::size_t, std::string> parts;
        std::optional<std::size_t> last;
        for (const PatchPart& part : split(read)) {
            auto found = byHeader_.find(part.header);
            if (found == byHeader_.end()) continue;
            auto [at, first] = parts.try_emplace(found->second, part.text);
            if (!first) at->second += "\n" + part.text;
            last = found->second;
        }
        // A file whose part the bound cut before it was longer than its own bound is read again.
        std::vector<std::size_t> rest;
        for (std::size_t i : unit) {
            auto found = parts.find(i);
            bool whole = !cut || i != last;
            if (found == parts.end() || (!whole && found->second.size() <= patchBytes_ + 1)) {
                if (cut) rest.push_back(i);
                continue;
            }
            std::string_view part = found->second;
            // The part ends with the line break that ends git's output, and without it when another part
            // follows; a file's patch ends as in the whole diff, wherever it was read.
            if (whole && part.ends_with('\n')) part.remove_suffix(1);
            std::string text = decodeUTF8(part);
            if (whole && !text.empty() && i + 1 == changes.size()) text += '\n';
            Change& change = changes[i];
            change.patched = true;
            change.file.patch = TextBound::head(text, patchBytes_);
            change.file.truncated = !whole || text.size() > patchBytes_;
        }
        if (rest.size() == unit.size()) return std::nullopt;
        return rest;
    }

    static constexpr std::uint64_t smallFile = 64 << 10;
    /// Seconds a listing without renames gets at least: it compares trees and reads no file.
    static constexpr double shortestListing = 10;
    /// Seconds a git takes at least to start and be stopped.
    static constexpr double shortestTry = 0.05;
    /// Processor seconds for a group's first round, and for each byte its diff reads: what git's diff of a
    /// few megabytes of text takes on a loaded machine, where each of its instructions costs more.
    static constexpr double startCost = 0.2;
    static constexpr double perByte = 100e-9;
    /// How long the git over the whole change counts alone before the groups start beside it.
    static constexpr std::chrono::milliseconds headStart{500};
    /// A file that has not finished on this many doublings of its time is left (a git that fails at once).
    static constexpr int lastRound = 16;

    GitPlace place_;
    std::vector<std::string> revisions_;
    Environment extra_;
    DiffBudget budget_;
    Clock::time_point deadline_;
    std::map<std::string, std::size_t> byPath_, byHeader_;
    std::size_t patchBytes_ = 0;
    bool wholeCounted_ = true;
    bool renames_ = true;
};

} // namespace

ResultInfo stat(const GitPlace& repo, const std::string& base, const std::string& head,
                std::vector<std::string>* uncounted, const DiffBudget& budget) {
    checkRef(base);
    checkRef(head);
    Comparison comparison(repo, {"--end-of-options", base, head, "--"}, {}, budget);
    comparison.countLines(comparison.first(comparison.changes.size()));
    ResultInfo info;
    info.base = base;
    info.head = head;
    for (const Change& change : comparison.changes) {
        ++info.files;
        info.additions += change.file.additions;
        info.deletions += change.file.deletions;
        if (change.file.modeChanged()) ++info.modes;
        if (change.counted) continue;
        ++info.uncounted;
        if (uncounted) uncounted->push_back(shownName(change.file.path));
    }
    return info;
}

namespace {

std::vector<FileDiff> compare(const GitPlace& place, std::vector<std::string> revisions, Environment extra,
                              std::size_t fileLimit, std::size_t patchLimit, std::size_t totalLimit,
                              const DiffBudget& budget) {
    Comparison comparison(place, std::move(revisions), std::move(extra), budget);
    std::vector<std::size_t> listed = comparison.first(fileLimit);
    comparison.boundPatches(
        std::min<std::size_t>(patchLimit, static_cast<std::size_t>(totalLimit / Comparison::shares(listed))));
    // The counts leave the patches a third of the time, and more where their one git ends early: on a busy
    // machine a change with a costly file would otherwise keep it for as long as the counts may take.
    comparison.countLines(listed, 2.0 / 3, 0.5);
    comparison.readPatches(listed);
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

} // namespace

std::vector<FileDiff> diff(const GitPlace& place, const std::string& base,
                           const std::optional<std::string>& head, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit, const DiffBudget& budget) {
    checkRef(base);
    if (!head) return diff(LiveIndex(place), base, fileLimit, patchLimit, totalLimit, budget);
    checkRef(*head);
    return compare(place, {"--end-of-options", base, *head, "--"}, {}, fileLimit, patchLimit, totalLimit,
                   budget);
}

std::vector<FileDiff> diff(const LiveIndex& live, const std::string& base, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit, const DiffBudget& budget) {
    checkRef(base);
    return compare(live.place(), {"--cached", "--end-of-options", base, "--"}, live.environment(), fileLimit,
                   patchLimit, totalLimit, budget);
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
