#pragma once
// Files and folders only their owner may read: the data directory (0700) and what the store
// writes into it (0600).

#include <filesystem>

namespace fb {

/// Creates the folder and any missing parents with mode 0700; an existing folder is left as it is.
/// Throws std::filesystem::filesystem_error.
void createPrivateDirectory(const std::filesystem::path& directory);

/// Creates an empty file with mode 0600 unless it exists. A failure is left for the file's user (SQLite)
/// to meet and report when it opens the file.
void createPrivateFile(const std::filesystem::path& file) noexcept;

} // namespace fb
