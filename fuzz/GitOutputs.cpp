// The readers of git's output: the NUL-separated --name-status, --raw and --numstat forms, counts, a patch
// cut into files, and the splitting helpers.

#include "FuzzSupport.hpp"

#include "FBCore/Unicode.hpp"
#include "FBGit/GitDiff.hpp"
#include "FBGit/GitOutput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    auto text = fuzz::text(data, size);
    for (const auto& entry : Git::nameStatus(text))
        fuzz::require(!entry.status.empty(), "a name-status entry has a status");
    for (const auto& entry : Git::rawStatus(text))
        fuzz::require(!entry.path.empty(), "a raw entry has a path");
    (void)Git::numStat(text);
    (void)Git::count(text);
    (void)unicode::isValidUTF8(text);
    (void)Git::trim(text);
    (void)Git::pieces(text, '\n');
    if (size > 0)
        fuzz::require(Git::fields(text, '\n', 1 + data[0] % 4).size() <= 4u, "fields keeps its limit");
    std::size_t total = 0;
    for (const auto& file : Git::split(text))
        total += file.header.size() + file.text.size();
    fuzz::require(total <= text.size(), "a split patch holds no more than the patch");
    return 0;
}
