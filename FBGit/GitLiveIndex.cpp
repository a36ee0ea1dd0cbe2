#include "FBGit/GitLiveIndex.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBCore/Values.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitStaging.hpp"
#include "FBGit/GitSubmodules.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <utility>

namespace fb::Git {

namespace fs = std::filesystem;

namespace {

/// The largest index of a worktree's own that a live index starts from: that of a repository of a few
/// million files.
constexpr std::uint64_t ownIndexLimit = std::uint64_t(256) << 20;

/// Fills the index at `index` from `HEAD`, with the times of the files the worktree's own index (at
/// `own`, else where git says) holds as `HEAD` does; gives its submodules (`gitlinks`). None when that index
/// cannot be read so (a split or sparse one, one with conflicts, or none).
std::optional<std::vector<std::string>> fromOwnIndex(const GitPlace& place, const Environment& extra,
                                                     const std::string& index,
                                                     std::optional<std::string> own) {
    if (!own) {
        ProcessOutput named = run({"rev-parse", "--path-format=absolute", "--git-path", "index"}, place);
        if (!named.ok()) return std::nullopt;
        own = trim(printed(named));
    }
    try {
        SafeFile file = SafeFile::open(*own);
        struct stat status {};
        if (::fstat(file.descriptor(), &status) != 0) return std::nullopt;
        SafeFile::create(index, file.readAll(ownIndexLimit), 0600);
        // Git trusts the times of files written before the index was, and looks into the others: the
        // copy keeps the original's time.
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::utimensat(AT_FDCWD, index.c_str(), times, 0) != 0) return std::nullopt;
    } catch (const HostError&) {
        return std::nullopt;
    }
    if (!run({"read-tree", "-m", "HEAD"}, place, extra).ok()) return std::nullopt;
    // A flag of that index that hides a file from git does not hide it from this one. Each entry is
    // "<tag> <mode> <id> <stage>\t<path>"; the flags change no entry, so its submodules are listed here too.
    std::string skipped, assumed;
    std::vector<std::string> submodules;
    for (const std::string& entry : pieces(mustExact({"ls-files", "-s", "-v", "-z"}, place, extra), '\0')) {
        auto tab = entry.find('\t');
        if (entry.size() < 3 || entry[1] != ' ' || tab == std::string::npos) continue;
        std::string path = entry.substr(tab + 1);
        if (entry.compare(2, 7, "160000 ") == 0) submodules.push_back(path);
        if (entry[0] == 'S' || entry[0] == 's') skipped += path + '\0';
        if (std::islower(static_cast<unsigned char>(entry[0]))) assumed += path + '\0';
    }
    for (const auto& [flag, paths] :
         {std::pair("--no-skip-worktree", &skipped), std::pair("--no-assume-unchanged", &assumed)})
        if (!paths->empty() && !run({"update-index", flag, "-z", "--stdin"}, place, extra, defaultTimeout,
                                    Bytes(paths->begin(), paths->end()))
                                    .ok())
            return std::nullopt;
    return submodules;
}

} // namespace

LiveIndex::LiveIndex(GitPlace place) : LiveIndex(std::move(place), std::nullopt) {}

LiveIndex::LiveIndex(const Worktree& worktree)
    : LiveIndex(enter(worktree), [&]() -> std::optional<std::string> {
          // Its record holds its index, as git would say: no git is asked.
          std::optional<fs::path> record = verifiedRecord(worktree);
          if (!record) return std::nullopt;
          return (*record / "index").string();
      }()) {}

LiveIndex::LiveIndex(GitPlace place, std::optional<std::string> ownIndex)
    : place_(std::move(place)),
      path_((fs::temp_directory_path() / ("fernbright-index-" + UUID::random().string())).string()) {
    try {
        Environment extra = environment();
        std::optional<std::vector<std::string>> submodules = fromOwnIndex(place_, extra, path_, ownIndex);
        if (!submodules) {
            remove();
            must({"read-tree", "HEAD"}, place_, extra);
        }
        stageAll(place_, extra, liveStaging(place_, extra), submodules ? &*submodules : nullptr);
    } catch (...) {
        remove();
        throw;
    }
}

LiveIndex::~LiveIndex() {
    if (!path_.empty()) remove();
}

LiveIndex::LiveIndex(LiveIndex&& other) noexcept
    : place_(std::move(other.place_)), path_(std::exchange(other.path_, std::string())) {}

Environment LiveIndex::environment() const {
    return {{"GIT_INDEX_FILE", path_}};
}

void LiveIndex::remove() const {
    std::error_code ignored;
    fs::remove(path_, ignored);
    fs::remove(path_ + ".lock", ignored); // left only when git was killed
}

} // namespace fb::Git
