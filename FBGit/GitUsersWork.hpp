#pragma once
// Git where it reads only the user's own work.

#include <string>
#include <vector>

namespace fb::Git {

/// As `must` in a folder of the user's, where git reads only the user's own work (a checkout of the user's
/// commit): it starts the transports the user's settings allow, as the user's git does (a partial clone's
/// fetch of the objects it lacks, a hook's fetch). Every other git of the engine starts none.
std::string mustInUsersWork(const std::vector<std::string>& arguments, const std::string& folder);

} // namespace fb::Git
