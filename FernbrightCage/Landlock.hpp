#pragma once
// Landlock, the kernel's own confinement, as a second layer inside the sandbox.

#include <string>
#include <vector>

namespace fb {

/// Restricts this process and every child it starts afterwards: file-system writes only below `folders`
/// (never a named pipe or socket file) and into the existing `files` themselves; from Landlock ABI 4 on, TCP
/// connections only to `ports`; from ABI 6 on, no abstract Unix socket made outside. Returns the ABI version
/// used, 0 when the kernel has no Landlock. Throws std::system_error when the kernel refuses the rules.
int restrictWithLandlock(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                         const std::vector<int>& ports);

} // namespace fb
