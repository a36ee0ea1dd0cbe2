#pragma once
// Every setting git and git-lfs document, in every section, each decided once: the
// user's (what a file holds, who commits, how git stores and finds things), fixed by a "-c" value or by
// options on the engine's own command lines (the form of what the engine reads, how git asks, refuses or
// stops), refused where an agent could have written it, or read by none of the engine's commands. The "-c"
// values the engine passes are made from this list.

#include <string>
#include <string_view>
#include <vector>

namespace fb::Git::Settings {

enum class Decision { users, fixed, option, refused, unread };

/// The command lines a fixed value goes on (the lists of `Git::Options`).
enum class Where { everywhere, guarded, merge, newWorktree };

struct Decided {
    /// Names as git documents them, in any case; "section.*" or "section.<placeholder>.*" for a family.
    std::vector<std::string> names;
    Decision decision = Decision::users;
    /// For `fixed`, the value; for `option`, the options of the engine's command lines that decide it.
    std::string value;
    Where where = Where::everywhere;
    std::string why;
};

const std::vector<Decided>& all();

/// "-c", name=value for each fixed setting of `where`, in the list's order.
std::vector<std::string> commandLine(Where where);

/// The row deciding a setting as `git help --config` prints it: its own, else its family's; none when the
/// list does not decide it.
const Decided* decision(std::string_view documented);

} // namespace fb::Git::Settings
