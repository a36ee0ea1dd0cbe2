#pragma once
// What the engine puts on git's command lines, whatever the user's configuration says.
//
// The user's configuration decides what a file holds (filters such as git-lfs's, line endings, identity):
// every git of the engine reads it as the user's own git does. It never decides the form of what the engine
// reads from git, nor how git asks or refuses: the options here fix those. The "-c" values come from the
// list of every setting (GitSettings.hpp), the command-line options below each decide some of its settings.
// A new kind of git the engine runs takes its options from here.

#include "FBCore/Subprocess.hpp"

#include <string>
#include <utility>
#include <vector>

namespace fb::Git::Options {

/// Before every git command.
const std::vector<std::string>& leading();
/// After `leading` in a task's worktree, where an agent could have planted what git would run, and before
/// "worktree add" when it checks out an agent's work.
const std::vector<std::string>& guard();
/// After `leading`, before "worktree add" when it makes a task's worktree.
const std::vector<std::string>& newWorktree();
/// After `leading`, before "merge" when the engine merges its own commits.
const std::vector<std::string>& merge();
/// After "merge" in every merge of the engine: its strategy and what it does, whatever the user's settings
/// say.
const std::vector<std::string>& mergeCommand();
/// Settings given to git through its environment (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>,
/// GIT_CONFIG_VALUE_<n>), where a name is read whole whatever it holds: a "-c" option ends the name at its
/// first "=".
using NamedValues = std::vector<std::pair<std::string, std::string>>;
Environment inEnvironment(const NamedValues& settings);
/// The settings of every merge into `branch` (the name git gives HEAD's branch, "HEAD" when detached).
NamedValues mergeSettings(const std::string& branch);
/// After the sub-command of every "diff" whose output the engine reads.
const std::vector<std::string>& diff();
/// After the sub-command of every "status" whose output the engine reads.
const std::vector<std::string>& status();
/// After "commit" in the snapshot (which commits only when a diff of the index found something staged) and
/// in the finishing of a merge git stopped before its commit.
const std::vector<std::string>& commit();

} // namespace fb::Git::Options
