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

/// Fills the index at `index` from `HEAD`, with the times of the files the worktree's own index holds as
/// `HEAD` does; false when that index cannot be read so (a split or sparse one, one with conflicts, or
/// none).
bool fromOwnIndex(const GitPlace& place, const Environment& extra, const std::string& index) {
    ProcessOutput own = run({"rev-parse", "--path-format=absolute", "--git-path", "index"}, place);
    if (!own.ok()) return false;
    try {
        SafeFile file = SafeFile::open(trim(printed(own)));
        struct stat status {};
        if (::fstat(file.descriptor(), &status) != 0) return false;
        SafeFile::create(index, file.readAll(ownIndexLimit), 0600);
        // Git trusts the times of files written before the index was, and looks into the others: the
        // copy keeps the original's time.
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::utimensat(AT_FDCWD, index.c_str(), times, 0) != 0) return false;
    } catch (const HostError&) {
        return false;
    }
    if (!run({"read-tree", "-m", "HEAD"}, place, extra).ok()) return false;
    // A flag of that index that hides a file from git does not hide it from this one.
    std::string skipped, assumed;
    for (const std::string& entry : pieces(mustExact({"ls-files", "-v", "-z"}, place, extra), '\0')) {
        if (entry.size() < 3) continue;
        std::string path = entry.substr(2) + '\0';
        if (entry[0] == 'S' || entry[0] == 's') skipped += path;
        if (std::islower(static_cast<unsigned char>(entry[0]))) assumed += path;
    }
    for (const auto& [flag, paths] :
         {std::pair("--no-skip-worktree", &skipped), std::pair("--no-assume-unchanged", &assumed)})
        if (!paths->empty() && !run({"update-index", flag, "-z", "--stdin"}, place, extra, defaultTimeout,
                                    Bytes(paths->begin(), paths->end()))
                                    .ok())
            return false;
    return true;
}

} // namespace

LiveIndex::LiveIndex(GitPlace place)
    : place_(std::move(place)),
      path_((fs::temp_directory_path() / ("fernbright-index-" + UUID::random().string())).string()) {
    try {
        Environment extra = environment();
        if (!fromOwnIndex(place_, extra, path_)) {
            remove();
            must({"read-tree", "HEAD"}, place_, extra);
        }
        stageAll(place_, extra, liveStaging(place_, extra));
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
