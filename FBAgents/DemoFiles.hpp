#pragma once
// The files the demo agent writes into its worktree.

#include <optional>
#include <string>

namespace fb {

/// The file a demo write of `path` reaches inside the worktree `directory`, with every symbolic link
/// resolved; nothing when the path is empty, absolute, climbs with "..", or leads outside the worktree.
std::optional<std::string> demoTarget(const std::string& directory, const std::string& path);

/// "── path" and then every line of the content prefixed with "+".
std::string demoDiff(const std::string& path, const std::string& content);

/// Writes the content atomically, making missing folders and keeping an existing file's mode; with `append`
/// after what an existing file holds.
/// Throws a HostError with a readable description on failure.
void writeDemoFile(const std::string& target, const std::string& content, bool append);

} // namespace fb
