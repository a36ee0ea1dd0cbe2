#include "FBGit/GitStaging.hpp"

#include "FBGit/GitOutput.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fb::Git {

namespace {

/// Below git's slowest rate of reading files in (hashing and compressing them), bytes a second.
constexpr double slowestRate = 16 << 20;
/// What a live diff's git takes besides reading files: starting, and looking at every file's times.
constexpr double walkTime = 10;

} // namespace

std::vector<std::string> leftOut(std::vector<StagedFile> files, std::uint64_t bound) {
    std::sort(files.begin(), files.end(), [](const StagedFile& a, const StagedFile& b) {
        return a.size != b.size ? a.size < b.size : a.path < b.path;
    });
    std::vector<std::string> left;
    std::uint64_t taken = 0;
    for (StagedFile& file : files) {
        if (file.size <= bound - taken)
            taken += file.size;
        else
            left.push_back(std::move(file.path));
    }
    if (left.size() > leftOutLimit)
        throw HostError("Too many files are too large for Git to take in: " + std::to_string(left.size()) +
                        ". Remove them, or list them in .gitignore.");
    std::sort(left.begin(), left.end());
    return left;
}

std::vector<StagedFile> toRead(const GitPlace& place, const Environment& extra) {
    // Neither looks into a file: a tracked one counts as changed by its size and times alone.
    std::map<std::string, bool> paths;
    for (std::string& path :
         pieces(mustExact({"ls-files", "-z", "--others", "--exclude-standard"}, place, extra), '\0'))
        paths[std::move(path)] = false;
    for (std::string& path : pieces(
             mustExact({"diff-files", "--name-only", "-z", "--ignore-submodules=all"}, place, extra), '\0'))
        paths[std::move(path)] = true;
    std::vector<StagedFile> files;
    for (const auto& [path, tracked] : paths) {
        // A link is taken in as its target's name; git takes in nothing of a pipe or device.
        struct stat status {};
        if (::lstat((std::filesystem::path(place.folder) / path).c_str(), &status) == 0 &&
            S_ISREG(status.st_mode))
            files.push_back({path, static_cast<std::uint64_t>(status.st_size), tracked});
    }
    return files;
}

Staging saveStaging(const GitPlace& place) {
    std::vector<StagedFile> files = toRead(place);
    Staging staging{leftOut(files)};
    std::set<std::string> left(staging.leftOut.begin(), staging.leftOut.end());
    for (const StagedFile& file : files)
        if (file.tracked && left.contains(file.path)) staging.grown.push_back(file.path);
    return staging;
}

Staging liveStaging(const GitPlace& place, const Environment& extra) {
    // Decided from the index it stages into: a flag in the worktree's own index (skip-worktree,
    // assume-unchanged) that hides a file there does not hide it from this one.
    std::vector<StagedFile> files = toRead(place, extra);
    Staging staging{leftOut(files)};
    std::set<std::string> left(staging.leftOut.begin(), staging.leftOut.end());
    double bytes = 0;
    for (const StagedFile& file : files)
        if (!left.contains(file.path)) bytes += static_cast<double>(file.size);
    staging.timeout = std::min(defaultTimeout, walkTime + bytes / slowestRate);
    return staging;
}

} // namespace fb::Git
