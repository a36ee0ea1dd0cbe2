#pragma once
// Folders as the screens show and open them: the home folder's "~" form, and the test that a path is a
// folder on this machine.

#include <filesystem>
#include <string>
#include <string_view>

namespace fb {

/// The folder the screens write as "~": the user's home folder ($HOME, else the account's; empty when
/// neither is known), or the folder shown in its place.
std::string homeFolder();
/// Shows `folder` as "~" in the home folder's place, so that the screenshot walk's pictures carry no
/// path of this machine; empty shows the user's own again. Main thread only, like every screen.
void showAsHome(std::string folder);
/// `path` with a leading `home` written as "~". The home folder counts only as a whole: where it ends
/// the path ends or goes on with a "/", so with home "/home/ann" the path "/home/annabel" stays as it is.
std::string homeForm(std::string_view path, std::string_view home = homeFolder());
/// An absolute path to an existing folder.
bool localFolder(const std::filesystem::path& path);

} // namespace fb
