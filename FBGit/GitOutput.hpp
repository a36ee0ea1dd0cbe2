#pragma once
// Reading git's output: trimming, splitting, and the NUL-separated forms of --name-status and --numstat.

#include "FBCore/Subprocess.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fb::Git {

/// Standard output as git printed it, not decoded.
std::string_view printed(const ProcessOutput& output);

/// Trimmed of white space and line breaks at both ends.
std::string trim(std::string_view text);

/// The pieces of `text` between separators, empty ones kept; at most `limit` pieces, the last keeping the
/// rest.
std::vector<std::string_view> fields(std::string_view text, char separator,
                                     std::size_t limit = std::string_view::npos);

/// The pieces of `text` between separators, empty pieces dropped.
std::vector<std::string> pieces(std::string_view text, char separator);
/// File names from git, each as it is shown (`shownName`).
std::vector<std::string> shownNames(std::vector<std::string> names);
/// The file names git prints with -z, each as it is shown.
std::vector<std::string> shownNames(std::string_view text);

/// One entry of "diff --name-status -z", or of "diff --raw -z" with the modes.
struct NameStatus {
    std::string status;    ///< as git prints it, with the similarity score of a rename or copy
    std::string path;      ///< the new path of a rename or copy
    std::string oldPath;   ///< the old path of a rename or copy, else empty
    std::string oldMode{}; ///< git's octal mode before ("000000" when the file was added); "" without --raw
    std::string newMode{}; ///< and after ("000000" when it was deleted)
    std::string oldId{};   ///< the blob before (all zeros when the file was added); "" without --raw
    std::string newId{};   ///< and after (all zeros when it was deleted, or not yet hashed)
    bool operator==(const NameStatus&) const = default;
};

std::vector<NameStatus> nameStatus(std::string_view output);
/// The entries of "diff --raw -z": each ":<old mode> <new mode> <old id> <new id> <status>", then its paths.
std::vector<NameStatus> rawStatus(std::string_view output);

/// One entry of "diff --numstat -z"; the counts as printed ("-" for a binary file).
struct NumStat {
    std::string added;
    std::string deleted;
    std::string path; ///< the new path of a rename or copy
    bool operator==(const NumStat&) const = default;
};

std::vector<NumStat> numStat(std::string_view output);

/// A name in double quotes with C escapes, as git writes one that needs them: a double quote, a backslash
/// and a control character escaped, and with `escapeNonUTF8` each byte that is not part of UTF-8 too; the
/// name as it is when nothing needs escaping.
std::string quoted(std::string_view name, bool escapeNonUTF8 = false);

/// A file name from git (its bytes, which need not be UTF-8) as it is shown: as it is when it is UTF-8 and
/// does not begin with a double quote, else quoted with its bytes that are not UTF-8 escaped; so two names
/// are never shown alike.
std::string shownName(std::string_view name);

/// A count as a decimal integer; 0 when it is not one.
std::int64_t count(std::string_view text);

} // namespace fb::Git
