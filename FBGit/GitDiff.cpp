#include "FBGit/GitDiff.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Values.hpp"
#include "FBGit/GitOutput.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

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

std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& revisions) {
    arguments.insert(arguments.end(), revisions.begin(), revisions.end());
    return arguments;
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

} // namespace

ResultInfo stat(const GitPlace& repo, const std::string& base, const std::string& head) {
    checkRef(base);
    checkRef(head);
    ResultInfo info;
    info.base = base;
    info.head = head;
    for (const NumStat& entry :
         numStat(mustExact({"diff", "--numstat", "-M", "-z", "--end-of-options", base, head, "--"}, repo))) {
        ++info.files;
        info.additions += count(entry.added);
        info.deletions += count(entry.deleted);
    }
    for (const NameStatus& entry :
         rawStatus(mustExact({"diff", "--raw", "-M", "-z", "--end-of-options", base, head, "--"}, repo))) {
        std::string before = present(entry.oldMode), after = present(entry.newMode);
        if (!before.empty() && !after.empty() && before != after) ++info.modes;
    }
    return info;
}

std::vector<FileDiff> diff(const GitPlace& place, const std::string& base,
                           const std::optional<std::string>& head, std::size_t fileLimit,
                           std::size_t patchLimit, std::size_t totalLimit) {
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
        must({"add", "-A"}, place, extra);
        revisions = {"--cached", "--end-of-options", base, "--"};
    }

    std::vector<FileDiff> files;
    std::vector<std::pair<std::string, std::string>> blobs; // of each file, before and after
    for (NameStatus& entry :
         rawStatus(mustExact(with({"diff", "--raw", "--no-abbrev", "-M", "-z"}, revisions), place, extra))) {
        FileDiff file;
        file.path = std::move(entry.path);
        file.oldPath = std::move(entry.oldPath);
        file.status = entry.status.substr(0, 1);
        file.oldMode = present(entry.oldMode);
        file.newMode = present(entry.newMode);
        files.push_back(std::move(file));
        blobs.emplace_back(present(entry.oldId), present(entry.newId));
    }
    std::vector<std::string> ids;
    for (const auto& [before, after] : blobs)
        for (const std::string& id : {before, after})
            if (!id.empty()) ids.push_back(id);
    std::map<std::string, std::uint64_t> sizes = blobSizes(place, ids);
    auto largest = [&](std::size_t i) {
        std::uint64_t size = 0;
        for (const std::string& id : {blobs[i].first, blobs[i].second})
            if (auto found = sizes.find(id); found != sizes.end()) size = std::max(size, found->second);
        return size;
    };
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < files.size(); ++i)
        position[files[i].path] = i;
    for (const NumStat& entry :
         numStat(mustExact(with({"diff", "--numstat", "-M", "-z"}, revisions), place, extra))) {
        auto found = position.find(entry.path);
        if (found == position.end()) continue;
        FileDiff& file = files[found->second];
        // Over the big-file size git counts a blob as binary without looking at it: not known to be one.
        file.binary = entry.added == "-" && largest(found->second) <= bigFileSize;
        file.additions = count(entry.added);
        file.deletions = count(entry.deleted);
    }
    // A file whose content changed and whose blobs are over the big-file size is one git does not diff as
    // text: it is left out of the patch run, so git never reads it (both paths of a rename, so the other
    // pairs stay as they were). A smaller one is diffed, and only its patch is cut to the limit.
    std::vector<std::size_t> patched; // positions in the whole list, in git's order
    std::vector<std::string> arguments = {"diff", "--no-color", "--no-ext-diff", "-M", "--unified=3"};
    arguments.insert(arguments.end(), revisions.begin(), revisions.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (blobs[i].first == blobs[i].second || largest(i) <= bigFileSize) {
            patched.push_back(i);
            continue;
        }
        for (const std::string* path : {&files[i].path, &files[i].oldPath})
            if (!path->empty()) arguments.push_back(":(exclude,literal)" + *path);
    }
    if (files.size() > fileLimit) files.resize(fileLimit);
    for (FileDiff& file : files)
        file.truncated = true;
    if (patched.empty()) return files;

    // Read only up to the limit: git is stopped there, so a huge diff never sits whole in memory.
    ProcessOutput patch = run(arguments, place, extra, defaultTimeout, std::nullopt,
                              {Subprocess::OutputBound::Keep::head, totalLimit});
    bool cut = patch.stdout.size() >= totalLimit;
    std::string_view read(reinterpret_cast<const char*>(patch.stdout.data()), patch.stdout.size());
    std::vector<std::string> parts = split(decodeUTF8(read));
    if (parts.size() != patched.size() && !(cut && parts.size() <= patched.size())) return files;
    for (std::size_t k = 0; k < parts.size() && patched[k] < files.size(); ++k) {
        FileDiff& file = files[patched[k]];
        file.patch = TextBound::head(parts[k], patchLimit);
        file.truncated = (cut && k + 1 == parts.size()) || parts[k].size() > patchLimit;
    }
    return files;
}

std::vector<std::string> split(std::string_view patch) {
    std::vector<std::string> pieces;
    std::optional<std::vector<std::string_view>> lines;
    bool inHunks = false;
    auto finish = [&] {
        if (!lines) return;
        std::string piece;
        for (std::size_t i = 0; i < lines->size(); ++i) {
            if (i > 0) piece += '\n';
            piece += (*lines)[i];
        }
        pieces.push_back(std::move(piece));
    };
    for (std::string_view line : fields(patch, '\n')) {
        if (line.starts_with("diff --git ")) {
            finish();
            lines.emplace();
            inHunks = false;
            continue;
        }
        if (!lines || (!inHunks && isFileHeader(line))) continue;
        if (line.starts_with("@@")) inHunks = true;
        lines->push_back(line);
    }
    finish();
    return pieces;
}

} // namespace fb::Git
