#pragma once
// Folders as the screens show and open them: the home folder's "~" form, and the test that a path is a
// folder on this machine.

#include <filesystem>
#include <string>
#include <string_view>

namespace fb {

/// The user's home folder: $HOME, else the account's; empty when neither is known.
std::string homeFolder();
/// `path` with a leading `home` written as "~". The home folder counts only as a whole: where it ends
/// the path ends or goes on with a "/", so with home "/home/ann" the path "/home/annabel" stays as it is.
std::string homeForm(std::string_view path, std::string_view home = homeFolder());
/// An absolute path to an existing folder.
bool localFolder(const std::filesystem::path& path);

} // namespace fb
