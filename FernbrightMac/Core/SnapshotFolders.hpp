#pragma once
// The screenshot walk's folders, checked before the app starts: pictures go into a folder that can be
// written, and the walk's engine never runs on somebody's data. A data folder the walk may use is new,
// empty, or one an earlier walk marked as its own.

#include "LaunchOptions.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fb {

/// The file by which the walk knows a data folder as one it made.
inline constexpr const char* snapshotDataMark = ".fernbright-screenshot-walk";

/// Checks that the screenshot folder can be made and written (leaving none made) and marks the data
/// folder as the walk's; the sentence that says why the walk cannot run, when it cannot. Nothing to do
/// without "--snapshot".
std::optional<std::string> prepareSnapshotFolders(const LaunchOptions& options);

/// Folders made with their missing parents, remembered so that a walk that ends without pictures can take
/// back the ones it made and left empty.
class MadeFolders {
public:
    /// Makes the folder and its missing parents.
    std::error_code make(const std::filesystem::path& folder);
    /// Removes the folders `make` made that are still empty, deepest first.
    void removeEmpty();

private:
    std::vector<std::filesystem::path> made;
};

} // namespace fb
