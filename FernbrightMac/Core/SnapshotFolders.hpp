#pragma once
// The screenshot walk's folders, checked before the app starts: pictures go into a folder that can be
// written, and the walk's engine never runs on somebody's data. A data folder the walk may use is new,
// empty, or one an earlier walk marked as its own.

#include "LaunchOptions.hpp"

#include <optional>
#include <string>

namespace fb {

/// The file by which the walk knows a data folder as one it made.
inline constexpr const char* snapshotDataMark = ".fernbright-screenshot-walk";

/// Makes the screenshot folder and marks the data folder as the walk's; the sentence that says why the
/// walk cannot run, when it cannot. Nothing to do without "--snapshot".
std::optional<std::string> prepareSnapshotFolders(const LaunchOptions& options);

} // namespace fb
