#include "FBGit/GitDiff.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Values.hpp"
#include "FBGit/GitOptions.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitSubmodules.hpp"

#include <algorithm>
#include <array>
#include <chrono>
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

/// A path as git writes it in a patch's header: in double quotes with C escapes when it holds a control
/// character, a double quote or a backslash (other bytes as they are, with core.quotepath off).
std::string quoted(const std::string& path) {
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7f && c != '"' && c != '\\'; };
    if (std::all_of(path.begin(), path.end(), plain)) return path;
    static constexpr std::string_view named = "abtnvfr"; // for 7 to 13
    std::string text = "\"";
    for (unsigned char c : path) {
        if (plain(c)) {
            text += static_cast<char>(c);
        } else if (c == '"' || c == '\\') {
            text += {'\\', static_cast<char>(c)};
        } else if (c >= 7 && c <= 13) {
            text += {'\\', named[c - 7]};
        } else {
            text += {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                     static_cast<char>('0' + (c & 7))};
        }
    }
    return text + "\"";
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

/// One changed file: what is shown of it, its blobs before and after, and the larger blob's size.
struct Change {
    FileDiff file;
    std::string before, after;
    std::uint64_t size = 0;
    bool counted = false;
    bool patched = false;
};

/// The changed files between two trees, and git's diff of what they hold, run within a budget: the files
/// small enough are compared by one git, each larger one by a git of its own with a time-out, so a file
/// git cannot compare in time is left not counted and never takes the other files' counts or patches.
class Comparison {
public:
    Comparison(GitPlace place, std::vector<std::string> revisions, Environment extra,
               const DiffBudget& budget)
        : place_(std::move(place)), revisions_(std::move(revisions)), extra_(std::move(extra)),
          budget_(budget), deadline_(Clock::now() + seconds(budget.total)) {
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
            byPath_[change.file.path] = i;
            byHeader_[patchHeader(change.file.oldPath.empty() ? change.file.path : change.file.oldPath,
                                  change.file.path)] = i;
        }
    }

    /// Counts the lines of the first `limit` files, and with a patch limit reads their patches too, at most
    /// `totalLimit` bytes of them.
    void compare(std::size_t limit, std::optional<std::size_t> patchLimit, std::size_t totalLimit) {
        patchLimit_ = patchLimit;
        bytesLeft_ = patchLimit ? totalLimit : 0;
        std::vector<std::size_t> alone;
        bool together = false;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (comparedAlone(changes[i])) {
                if (i < limit) alone.push_back(i);
            } else {
                together = together || i < limit;
            }
        }
        // Should that git fail, each of its files is compared alone.
        if (together && !attempt(std::nullopt, std::max(remaining(), budget_.perFile)))
            for (std::size_t i = 0; i < changes.size() && i < limit; ++i)
                if (!comparedAlone(changes[i])) alone.push_back(i);
        std::vector<std::size_t> slow;
        for (std::size_t i : alone)
            if (remaining() > 0 && !attempt(i, std::min(budget_.quick, remaining()))) slow.push_back(i);
        std::stable_sort(slow.begin(), slow.end(),
                         [&](std::size_t a, std::size_t b) { return changes[a].size < changes[b].size; });
        for (std::size_t i : slow)
            if (remaining() > 0) attempt(i, std::min(budget_.perFile, remaining()));
    }

    std::vector<Change> changes;

private:
    static Clock::duration seconds(double count) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
    }
    static void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
        to.insert(to.end(), more.begin(), more.end());
    }
    double remaining() const { return std::chrono::duration<double>(deadline_ - Clock::now()).count(); }
    bool comparedAlone(const Change& change) const {
        return change.before != change.after && change.size > budget_.alone && change.size <= bigFileSize;
    }

    /// One git within `timeout` seconds over one file, or without one over every file not compared alone;
    /// false when it did not finish or failed, so its files are neither counted nor shown by it.
    bool attempt(std::optional<std::size_t> file, double timeout) {
        bool patch = patchLimit_ && bytesLeft_ > 0;
        std::vector<std::string> arguments = {"diff", "--numstat", "-z"};
        if (patch) append(arguments, {"--patch", "--unified=3"});
        append(arguments, Options::diff());
        append(arguments, revisions_);
        // The counts come first, before the patch: room for them on top of the patch's bytes.
        std::size_t countBytes = 1;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const FileDiff& shown = changes[i].file;
            bool inRun = file ? i == *file : !comparedAlone(changes[i]);
            if (inRun) countBytes += 48 + shown.path.size() + shown.oldPath.size();
            for (const std::string* path : {&shown.path, &shown.oldPath})
                if (!path->empty() && (file ? inRun : !inRun))
                    arguments.push_back((file ? ":(literal)" : ":(exclude,literal)") + *path);
        }
        Subprocess::OutputBound bound;
        if (patch) bound = {Subprocess::OutputBound::Keep::head, countBytes + bytesLeft_};
        ProcessOutput output;
        try {
            output = run(arguments, place_, extra_, timeout, std::nullopt, bound);
        } catch (const HostError&) {
            return false; // timed out, or stopped
        }
        std::string_view read(reinterpret_cast<const char*>(output.stdout.data()), output.stdout.size());
        // Git is stopped where the bound is reached: its exit then says nothing.
        if (!output.ok() && !(patch && output.stdout.size() >= bound.bytes)) return false;
        std::size_t end = patch ? read.find(std::string_view("\0\0", 2)) : std::string_view::npos;
        // A change of type is two entries and two parts of one path: a deletion and an addition.
        std::set<std::size_t> seen;
        for (const NumStat& entry : numStat(read.substr(0, end))) {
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
        if (patch && end != std::string_view::npos) {
            std::string_view text = read.substr(end + 2);
            // Reaching the limit counts as cut.
            bool cut = text.size() >= bytesLeft_;
            text = text.substr(0, bytesLeft_);
            bytesLeft_ -= text.size();
            std::vector<PatchPart> parts = split(decodeUTF8(text));
            std::map<std::size_t, std::string> joined;
            std::optional<std::size_t> last;
            for (const PatchPart& part : parts) {
                auto found = byHeader_.find(part.header);
                // A file over the big-file size is one git does not diff as text.
                if (found == byHeader_.end() || changes[found->second].size > bigFileSize) continue;
                auto [at, first] = joined.try_emplace(found->second, part.text);
                if (!first) at->second += "\n" + part.text;
                last = found->second;
            }
            for (auto& [i, whole] : joined) {
                Change& change = changes[i];
                change.patched = true;
                change.file.patch = TextBound::head(whole, *patchLimit_);
                change.file.truncated = (cut && i == last) || whole.size() > *patchLimit_;
            }
        }
        return true;
    }

    GitPlace place_;
    std::vector<std::string> revisions_;
    Environment extra_;
    DiffBudget budget_;
    Clock::time_point deadline_;
    std::map<std::string, std::size_t> byPath_, byHeader_;
    std::optional<std::size_t> patchLimit_;
    std::size_t bytesLeft_ = 0;
};

} // namespace

ResultInfo stat(const GitPlace& repo, const std::string& base, const std::string& head,
                std::vector<std::string>* uncounted, const DiffBudget& budget) {
    checkRef(base);
    checkRef(head);
    Comparison comparison(repo, {"--end-of-options", base, head, "--"}, {}, budget);
    comparison.compare(comparison.changes.size(), std::nullopt, 0);
    ResultInfo info;
    info.base = base;
    info.head = head;
    for (const Change& change : comparison.changes) {
        ++info.files;
        info.additions += change.file.additions;
        info.deletions += change.file.deletions;
        if (change.file.modeChanged()) ++info.modes;
        if (!change.counted && uncounted) uncounted->push_back(change.file.path);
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
        stageAll(place, extra);
        revisions = {"--cached", "--end-of-options", base, "--"};
    }
    Comparison comparison(place, revisions, extra, budget);
    comparison.compare(fileLimit, patchLimit, totalLimit);
    std::vector<FileDiff> files;
    for (Change& change : comparison.changes) {
        if (files.size() == fileLimit) break;
        change.file.uncounted = !change.counted;
        // No part of the patch read for it: its patch is missing.
        if (!change.patched) change.file.truncated = true;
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
    return "diff --git " + quoted("a/" + oldPath) + " " + quoted("b/" + path);
}

} // namespace fb::Git
