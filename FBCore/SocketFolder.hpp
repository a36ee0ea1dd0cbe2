#pragma once
// Where this user's Unix sockets live (the background service's and the network gates'): "fernbright"
// in $XDG_RUNTIME_DIR, or without one in the user's state folder ($XDG_STATE_HOME, else
// ~/.local/state), which no other user can make first (unlike a shared /tmp).

#include <filesystem>
#include <optional>

namespace fb::SocketFolder {

/// The folder; computed only, not created. None when no home folder is known.
std::optional<std::filesystem::path> user();

/// Makes `folder` with mode 0700 unless it exists; throws std::system_error when it cannot. Whether it is
/// then private: a real folder (a link in its place is refused, not followed), owned by this user, mode 0700.
bool makePrivate(const std::filesystem::path& folder);

/// Whether `socket` fits in a Unix socket address.
bool fitsAddress(const std::filesystem::path& socket);

} // namespace fb::SocketFolder
