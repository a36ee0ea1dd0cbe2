#pragma once
// Brings the new Git objects a confined session wrote into its own object folder into the repository,
// each one checked by git on the way in.

#include "FBGit/GitGuard.hpp"

#include <cstddef>
#include <string>

namespace fb {

struct ObjectIntake {
    std::size_t taken = 0;   ///< objects now in the repository
    std::size_t refused = 0; ///< objects git would not take (malformed, or linking to what is missing)
    bool operator==(const ObjectIntake&) const = default;
};

namespace Git {

/// Moves the loose objects and packs out of `folder` (never following a link, keeping nothing but regular
/// files), packs them and lets `git index-pack --strict` take them into the worktree's repository, where
/// each object is stored under the name its content hashes to. When git refuses the whole, the blobs alone
/// are taken (what staging wrote). What was moved out is gone from `folder` afterwards either way. A
/// missing folder gives nothing. Throws the guard's refusal, or "git index-pack: ..." when even the blobs
/// are refused.
ObjectIntake takeObjects(const Worktree& worktree, const std::string& folder);

} // namespace Git
} // namespace fb
