#pragma once
// Small file-system facts and writes shared by the service, the agents and the app.

#include <filesystem>
#include <string>

namespace fb {

/// Whether the path names a regular file this process may run.
bool isExecutableFile(const std::filesystem::path& path);

/// Writes the whole text as a file of mode 0644 beside the target and renames it into place, making the
/// folder first; a reader sees the old file or the new one, never a part. Throws HostError "Could not
/// write <path>: <reason>".
void writeAtomically(const std::filesystem::path& path, const std::string& text);

} // namespace fb
