/*
 * Holds one table that says, for each git setting it names, how the engine treats it, and answers
 * two questions from it. The small builders make the rows, each with the kind of decision, its
 * text, its place and its reason; all() builds the table once and lends it out. commandLine turns
 * the fixed rows of one place into "-c" options, so for these rows the table itself drives what
 * git is told. decision looks a setting up by its documented name, through the case-blind match in
 * decides. The rows of the other kinds only record how a setting is handled, and editing their
 * text changes no option that commandLine gives.
 */
#include "FBGit/GitSettings.hpp"

#include "FBGit/GitRunner.hpp"

#include <algorithm>
#include <cctype>

namespace fb::Git::Settings {

namespace {

using Names = std::vector<std::string>;

// A setting left as the user has it. The value stays empty, and the place is only a filler,
// because commandLine picks fixed rows alone; nothing is passed to git for these names. One row
// may hold many names, as one reason covers them.
Decided users(Names names, std::string why) {
    return {std::move(names), Decision::users, {}, Where::everywhere, std::move(why)};
}
// A setting that bears on none of the engine's commands, so it needs no option. Several of these
// rows hold only because a fixed row stands elsewhere in the table: core.commentChar is unread
// while commit.cleanup is "whitespace", gc.* while gc.auto is 0, rerere.autoUpdate while
// rerere.enabled is false. A change to a fixed row means going through the unread rows that lean
// on it.
Decided unread(Names names, std::string why) {
    return {std::move(names), Decision::unread, {}, Where::everywhere, std::move(why)};
}
// A setting outranked by an option or variable given with the command itself. The options text is
// for a reader and is not parsed: it may name several options, a whole command or an environment
// variable. The row for protocol.<name>.allow, for instance, is made true by gitEnvironment in
// GitRunner.cpp, which sets GIT_ALLOW_PROTOCOL, so the two have to change together.
Decided option(Names names, std::string options, std::string why) {
    return {std::move(names), Decision::option, std::move(options), Where::everywhere, std::move(why)};
}
// Like the rows left to the user, this one carries no value and yields no "-c" option. It keeps a
// setting that must not take effect from a worktree's own settings apart from those merely
// ignored, so that decision can tell the two from each other.
Decided refused(Names names, std::string why) {
    return {std::move(names), Decision::refused, {}, Where::everywhere, std::move(why)};
}
// The one kind that becomes an option. It takes a single name where the other builders take a
// list, because commandLine writes only the first name of a row: a second would be dropped without
// a word. The value goes to git exactly as given here, and the place says which set of options it
// joins. For example "gc.auto" with "0" and Where::everywhere ends as "-c", "gc.auto=0".
Decided fixed(std::string name, std::string value, Where where, std::string why) {
    return {{std::move(name)}, Decision::fixed, std::move(value), where, std::move(why)};
}

// Git takes the section and the last part of a setting's name in either case, and its
// documentation mixes them (core.quotePath), so both sides of a comparison pass through here
// first. The text is copied, and the caller's view stays as it was.
std::string lower(std::string_view text) {
    std::string result(text);
    // The parameter is an unsigned char because std::tolower is defined only for values an
    // unsigned char can hold, and EOF: a byte above 127 in a signed char would arrive as a
    // negative number.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Whether one name of a row covers a setting. Placeholders are plain text here, not patterns:
// "branch.<name>.mergeOptions" matches that very spelling in any case, while
// "branch.main.mergeOptions" matches nothing. A caller therefore asks with the name as git
// documents it, not with one read from a configuration.
bool decides(std::string_view name, std::string_view documented) {
    std::string wanted = lower(name), setting = lower(documented);
    // Only the star is cut off and the dot stays, so that a family ends at its section:
    // "credential.*" becomes the prefix "credential.", which covers "credential.helper" but not
    // "credentialCache.ignoreSIGHUP", and "remote.*" does not take in "remotes.*". The bare
    // section name without a dot is not covered either.
    if (wanted.ends_with(".*")) return setting.starts_with(wanted.substr(0, wanted.size() - 1));
    // Without a trailing ".*" the whole name has to agree, so "merge.log" does not cover
    // "merge.logs". An empty question finds nothing, as no name in the table is empty.
    return setting == wanted;
}

} // namespace

// The order of the rows matters in two ways only: commandLine gives its options in this order, and
// decision takes the first of several families that cover a name. An exact name wins over a family
// wherever it stands, so a special case such as lfs.storage needs no place before lfs.*.
const std::vector<Decided>& all() {
    using W = Where;
    // Built on the first call, which C++ makes happen once even when threads arrive together, and
    // const from then on, so it is read without a lock. Each fixed name stands in one row only; a
    // second row for it in another place would leave the outcome to the order in which the sets of
    // options are joined, since git takes the last "-c". The big-file value is computed from
    // bigFileSize, 32 << 20, and so reads "33554432"; it follows that constant when it changes.
    static const std::vector<Decided> rows = {
        // What every git of the engine is given.
        fixed("core.quotePath", "false", W::everywhere, "file names as they are, not quoted octal escapes"),
        fixed("commit.gpgSign", "false", W::everywhere,
              "the engine's own commits and merge commits are unsigned"),
        fixed("core.bigFileThreshold", std::to_string(bigFileSize), W::everywhere,
              "within the memory bound: big blobs streamed, not read whole (mapped packs do not count "
              "against it)"),
        fixed("gc.auto", "0", W::everywhere,
              "no upkeep of the repository in the background after a commit: the user's own git does that"),
        fixed("maintenance.auto", "false", W::everywhere, "likewise"),
        fixed("submodule.recurse", "false", W::everywhere,
              "resets, merges and checkouts leave submodules alone: they are not checked out in a task's "
              "worktree, and one recursing there stops on the submodule's missing repository"),
        fixed("i18n.commitEncoding", "UTF-8", W::everywhere,
              "the engine's messages are UTF-8: a commit must not say they are in another encoding"),
        fixed("i18n.logOutputEncoding", "UTF-8", W::everywhere,
              "messages read back as written, to compare them with the engine's own"),
        fixed("commit.cleanup", "whitespace", W::everywhere,
              "the engine's message whole: no line taken for a comment (core.commentChar) or cut at a "
              "scissors line"),
        fixed("status.showUntrackedFiles", "normal", W::everywhere, "new files count as changes"),
        fixed("diff.suppressBlankEmpty", "false", W::everywhere,
              "a blank context line keeps its leading space, as every other context line"),
        fixed("log.showSignature", "false", W::everywhere,
              "no signature check's lines among a commit's fields"),
        // In a task's worktree, where an agent could have planted what git would run, and making a worktree
        // at an agent's work.
        fixed("core.fsmonitor", "false", W::guarded, "no monitor command an agent planted"),
        fixed("core.hooksPath", "/dev/null", W::guarded,
              "no hook an agent planted, nor one of the user's that runs the checkout's scripts"),
        fixed("core.sshCommand", "false", W::guarded, "nothing reaches a remote"),
        fixed("protocol.allow", "never", W::guarded, "no transport starts"),
        // git-lfs, started by the user's filter, reads these too; a "-c" value outranks the user's settings,
        // which outrank the checkout's .lfsconfig (its lfs.url, remote.<name>.lfsurl).
        fixed(
            "lfs.url", "file:///dev/null", W::guarded,
            "git-lfs fetches from nowhere, never from a host an .lfsconfig names: it checks out the objects "
            "the repository holds, and its transfer of any other fails at once, without a connection"),
        fixed("lfs.skipDownloadErrors", "true", W::guarded,
              "an object the repository does not hold stays its pointer, and the checkout goes on"),
        fixed(
            "lfs.standaloneTransferAgent", "lfs-standalone-file", W::guarded,
            "git-lfs's own transfer from that folder, never a transfer program of the user's, for an object "
            "an agent's pointer names"),
        // Making a task's worktree.
        fixed("core.sparseCheckout", "false", W::newWorktree,
              "a task's worktree is a whole checkout: git copies no sparse patterns of the user's checkout "
              "into it, and the checkout it starts for it (which inherits the option) leaves no file out"),
        // The engine's merges of its own commits.
        fixed("merge.verifySignatures", "false", W::merge,
              "the engine's commits are unsigned: asking for signatures would refuse every merge"),
        fixed("rerere.enabled", "false", W::merge,
              "no resolution recorded for the user's own merges is replayed: it would stop the merge with "
              "the file staged, unseen; a conflict is shown as the conflict it is"),
        fixed(
            "merge.log", "false", W::merge,
            "the message is the engine's own, read back to recognise its merges: no list of merged commits"),

        users({"add.ignoreErrors"}, "what add does with a file it cannot read; add still fails then"),
        unread({"add.interactive.useBuiltin"}, "no interactive add"),
        users({"advice.*"}, "only the hints in git's messages"),
        users({"author.*", "committer.*", "user.name", "user.email"},
              "who commits: the user's, with the fallback identity for a part left unset"),
        users({"user.useConfigOnly"}, "honoured: the fallback identity fills in a name or e-mail left unset"),
        unread({"user.signingKey", "gpg.*"}, "the engine's commits are unsigned and no signature is checked"),
        option({"branch.<name>.mergeOptions"}, "GIT_CONFIG_KEY_0=branch.<HEAD's branch>.mergeOptions, empty",
               "the options a merge into the branch would take: every merge of the engine names its own; "
               "the empty value, given in the environment, holds for any branch name"),
        unread({"branch.<name>.*", "branch.autoSetupMerge", "branch.autoSetupRebase"},
               "the tracking of branches: the engine's branches start at commits and it names what it "
               "merges (merge.log, which reads a branch's description, is off)"),
        unread({"branch.sort"}, "no branch listing: for-each-ref is given its order"),
        users({"checkout.workers", "checkout.thresholdForParallelism"}, "how fast a checkout writes files"),
        unread({"checkout.defaultRemote", "checkout.guess", "worktree.guessRemote"},
               "a new worktree's branch is always named and made from a commit"),
        option({"clean.requireForce"}, "clean -f", "the rewind cleans by its own choice"),
        option({"color.*"}, "--no-color on every diff",
               "plain text; porcelain status, -z lists and the formats the engine asks for carry no colour"),
        unread({"column.*"}, "porcelain and -z output is never in columns"),
        unread({"commit.status", "commit.template", "commit.verbose", "core.editor"},
               "no editor: every message is given"),
        users({"commitGraph.*", "core.commitGraph", "core.multiPackIndex"}, "how git finds commits faster"),
        users({"core.attributesFile", "core.autocrlf", "core.eol", "core.safecrlf",
               "core.checkRoundtripEncoding", "filter.<driver>.*", "core.symlinks", "core.fileMode",
               "core.ignoreCase", "core.precomposeUnicode", "core.protectHFS", "core.protectNTFS",
               "core.hideDotFiles", "core.excludesFile"},
              "what a file holds and which files count: filters (git-lfs), line endings, ignore rules"),
        users({"core.checkStat", "core.trustctime", "core.ignoreStat", "core.preloadIndex",
               "core.untrackedCache", "core.splitIndex", "splitIndex.*", "index.*", "feature.*",
               "core.fsmonitorHookVersion", "fsmonitor.*"},
              "how git notices changes and keeps its index"),
        users({"core.compression", "core.looseCompression", "core.createObject", "core.deltaBaseCacheLimit",
               "core.packedGitLimit", "core.packedGitWindowSize", "core.packedRefsTimeout",
               "core.filesRefLockTimeout", "core.fsync", "core.fsyncMethod", "core.fsyncObjectFiles",
               "core.logAllRefUpdates", "core.preferSymlinkRefs", "core.sharedRepository", "pack.*",
               "core.restrictinheritedhandles", "core.unsetenvvars"},
              "how git stores objects and refs, and how it runs"),
        users({"core.bare", "core.repositoryFormatVersion", "extensions.*", "core.sparseCheckoutCone",
               "sparse.expectFilesOutsideOfPatterns", "safe.*", "include.path", "includeIf.<condition>.path"},
              "the repository's layout and whose it is; a worktree's own includes are refused by the guard"),
        users({"core.useReplaceRefs"}, "the user's own view of history"),
        refused({"core.worktree"},
                "moves where git works: refused in a worktree's own settings, never copied"),
        option({"core.abbrev"}, "--no-abbrev, rev-parse --verify, %P", "full commit ids"),
        unread({"core.commentChar"}, "commit.cleanup is fixed to a cleanup that reads no comment lines"),
        unread({"core.notesRef", "notes.*"}, "no notes in the formats the engine asks for"),
        unread({"core.pager", "pager.<cmd>"}, "git's output goes to a pipe, never a pager"),
        unread({"core.warnAmbiguousRefs"}, "only a warning; the engine names full refs and ids"),
        option({"core.whitespace", "diff.wsErrorHighlight"}, "--no-color", "only highlighting"),
        users({"diff.<driver>.binary", "diff.<driver>.xfuncname"},
              "the user's description of a kind of file: binary, or where its functions begin"),
        option({"diff.<driver>.command", "diff.external"}, "--no-ext-diff", "git's own patch, no program's"),
        option({"diff.<driver>.textconv"}, "--no-textconv", "a file as it is held"),
        unread({"diff.<driver>.cachetextconv", "diff.<driver>.wordRegex", "diff.wordRegex", "diff.dirstat",
                "diff.statGraphWidth", "diff.tool", "diff.guitool", "diff.colorMoved", "diff.colorMovedWS"},
               "no text conversion, word diff, statistics, tool or colour"),
        option({"diff.algorithm"}, "--diff-algorithm=myers", "the algorithm the time budgets are set for"),
        users({"diff.autoRefreshIndex"}, "how a diff against the worktree refreshes the index"),
        option({"diff.context"}, "--unified=3", "the patch's context"),
        option({"diff.ignoreSubmodules", "submodule.<name>.ignore"},
               "--ignore-submodules=dirty on diff and status; submodule.<name>.ignore=all for every name of "
               ".gitmodules on merge (its stash create)",
               "every submodule's move between commits, never a git run inside it, under its own settings"),
        option({"diff.indentHeuristic", "diff.interHunkContext"}, "--indent-heuristic --inter-hunk-context=0",
               "hunks as git shapes them"),
        option({"diff.mnemonicPrefix", "diff.noprefix"}, "--src-prefix=a/ --dst-prefix=b/",
               "the headers by which a patch's part is matched to its file"),
        option({"diff.orderFile"}, "-O/dev/null", "git's own order"),
        option({"diff.relative", "status.relativePaths"}, "--no-relative, porcelain status",
               "paths from the top of the repository"),
        option({"diff.renames", "status.renames"}, "-M on diffs, --no-renames on status",
               "renames found alike by every diff; status lists each path on its own; a merge reads "
               "diff.renames where merge.renames is unset, as the user's merges do"),
        users({"diff.renameLimit"},
              "how many files rename detection compares, a cost: the listing of a comparison's files reads "
              "it over all of them, each group's diff over the group's files; a merge where "
              "merge.renameLimit is unset"),
        users({"merge.renameLimit"}, "how many files a merge's rename detection compares, as in the user's"),
        option({"diff.submodule"}, "--submodule=short",
               "a submodule's change as the commits it moves between"),
        option({"log.*", "mailmap.*", "format.pretty", "pretty.<name>"}, "show -s --format=%P%x00%B",
               "read by the one show of the engine, which prints no diff and only a commit's parents and "
               "message, which none of them changes (log.showSignature is fixed off)"),
        unread({"format.*"}, "no commit is formatted as a patch or mail"),
        unread({"gc.*", "maintenance.*"}, "no upkeep runs: gc.auto and maintenance.auto are fixed off"),
        option(
            {"init.templateDir", "init.defaultBranch"}, "init --template= --initial-branch=main",
            "the one repository the engine makes, its own beside a submodule's files to list them: no file "
            "or hook of the user's templates (an ignore rule there would hide new files), and a branch name "
            "git takes whatever the user's default says"),
        users({"merge.<driver>.*", "merge.conflictStyle", "merge.directoryRenames", "merge.renames",
               "merge.renormalize", "merge.autoStash"},
              "how the user's merges treat content and show conflicts"),
        users({"merge.verbosity"}, "how much a merge prints, beside what it does"),
        unread({"merge.branchdesc", "merge.suppressDest"},
               "only in a merge's default message; merge.log is off"),
        unread({"merge.defaultToUpstream", "merge.tool", "merge.guitool"},
               "the engine names what it merges and runs no merge tool"),
        option({"merge.ff"}, "--no-ff", "every merge of the engine makes a merge commit"),
        option({"merge.stat"}, "--no-stat",
               "no summary of the changed files after a merge: no one reads it, and under a slow "
               "diff.algorithm it alone can take minutes"),
        option({"pull.twohead", "pull.octopus"}, "--strategy=ort",
               "a merge names its strategy: under the user's default (ours, or a program git-merge-<name>) "
               "a merge would drop the work or run what the name finds"),
        unread({"pull.*"}, "no pull: the engine fetches nothing"),
        option({"reset.quiet"}, "--quiet on reset",
               "the rewind is quiet; the reset worktree add starts only prints a line less"),
        unread({"rerere.autoUpdate"}, "rerere is off for the engine's merges"),
        unread({"status.aheadBehind", "status.branch", "status.displayCommentPrefix", "status.short",
                "status.showStash", "status.submoduleSummary"},
               "porcelain status leaves them out"),
        unread({"status.renameLimit"}, "status runs with --no-renames"),
        unread({"submodule.<name>.active", "submodule.<name>.branch",
                "submodule.<name>.fetchRecurseSubmodules", "submodule.<name>.update", "submodule.<name>.url",
                "submodule.active", "submodule.alternateErrorStrategy", "submodule.alternateLocation",
                "submodule.fetchJobs", "submodule.propagateBranches"},
               "the engine clones, updates and recurses into no submodule"),
        users({"trace2.*"}, "what git traces, beside its output"),

        // Sections no git of the engine reads: the commands that read them are never run.
        unread({"alias.*"}, "the engine runs only git's own commands, which no alias can replace"),
        unread({"am.*", "apply.*", "mailinfo.*"}, "no patch is applied"),
        unread({"blame.*"}, "no blame"),
        unread({"browser.<tool>.*", "help.*", "instaweb.*", "man.*", "web.*"}, "no help or web pages shown"),
        unread({"clone.*"}, "no repository is cloned"),
        unread({"completion.*"}, "the shell's completion of commands only"),
        unread({"difftool.*", "mergetool.*", "gui.*", "guitool.*"}, "no diff, merge or GUI tool runs"),
        unread({"fastimport.*"}, "no fast-import"),
        unread({"fsck.*"}, "no fsck; index-pack checks an agent's objects with git's own severities"),
        unread({"gitcvs.*", "gitweb.*"}, "no CVS server or gitweb"),
        unread({"grep.*"}, "no grep"),
        unread({"imap.*", "sendemail.*"}, "the engine sends no mail"),
        unread({"interactive.*"}, "no command runs interactively"),
        unread({"rebase.*", "revert.*", "sequence.*"}, "no rebase, revert or cherry-pick"),
        unread({"repack.*"}, "no repack: gc.auto and maintenance.auto are fixed off"),
        unread({"showBranch.*"}, "no show-branch"),
        unread({"stash.*"}, "no stash shown"),
        unread({"tag.*", "versionsort.*"}, "no tag is made or listed, and no listing is sorted by version"),
        unread({"tar.*", "uploadarchive.*"}, "no archive"),

        // Transports, git's and git-lfs's: the engine fetches and pushes nothing of its own. Only a checkout
        // of the user's own commit reaches a host, as the user's git does; none where git reads an agent's
        // work.
        option(
            {"protocol.<name>.allow"},
            "GIT_ALLOW_PROTOCOL=none in the environment of every git but a checkout of the user's own commit",
            "no transport starts where git reads what an agent wrote: the environment outranks every "
            "protocol setting; a checkout of the user's own work fetches as the user's git does (a partial "
            "clone's missing objects, a hook's fetch)"),
        users({"protocol.version",
               "core.alternateRefsCommand",
               "core.alternateRefsPrefixes",
               "core.askPass",
               "core.gitProxy",
               "ssh.variant",
               "http.*",
               "url.*",
               "credential.*",
               "credentialCache.*",
               "credentialStore.*",
               "remote.*",
               "remotes.*",
               "fetch.*",
               "push.*",
               "transfer.*",
               "bundle.*",
               "lsrefs.*",
               "uploadpack.*",
               "uploadpackfilter.*",
               "receive.*"},
              "transports, read only by a checkout of the user's own commit (a partial clone's fetch of what "
              "it lacks, a hook's fetch), as the user's git reads them"),
        users({"lfs.storage", "lfs.extension.<name>.<setting>"},
              "where git-lfs keeps the user's objects, and the user's own programs it runs on a file's "
              "content, as filters are"),
        users({"lfs.*"}, "git-lfs's transfers, read only by a checkout of the user's own commit, as the "
                         "user's git-lfs reads them; on an agent's work the rows above fix them"),
    };
    // A reference, not a copy: decision hands out pointers into these rows, and they stay good
    // until the program's statics are destroyed.
    return rows;
}

// The "-c" options for one place, in pairs of two arguments. The place has to match exactly, and
// Where::everywhere is no wildcard: asking for Where::guarded gives the 7 guarded rows as 14
// strings, without the 12 rows meant for every git. A caller that needs both asks twice and joins
// the results. They belong before the sub-command, since after it git would hand "-c" to the
// sub-command, where it means something else.
std::vector<std::string> commandLine(Where where) {
    std::vector<std::string> options;
    // The test for a fixed row is needed beside the one for the place: the other builders also
    // write Where::everywhere, and without it a row such as advice.* would reach git as the
    // setting "advice.*=" with an empty value. Name and value form one argument, so a value with
    // blanks needs no quoting as long as no shell comes between.
    for (const Decided& row : all())
        if (row.decision == Decision::fixed && row.where == where)
            options.insert(options.end(), {"-c", row.names.front() + "=" + row.value});
    // Empty when no fixed row has this place. For Where::merge the result is six strings: "-c",
    // "merge.verifySignatures=false", "-c", "rerere.enabled=false", "-c", "merge.log=false".
    return options;
}

// The row that covers a documented setting, or null when none does, which a caller has to check
// before reading it. The row belongs to the table and must not be deleted. It does not say which
// of its names matched.
const Decided* decision(std::string_view documented) {
    // The first family that covers the name, held back while the search goes on, because an exact
    // name may still follow in a later row.
    const Decided* family = nullptr;
    // Goes through every name of every row unless an exact one turns up. "log.showSignature" stops
    // at its fixed row and never comes to log.*; "log.date" has no row of its own, so the loop
    // runs to the end and the family log.* answers with its option row.
    for (const Decided& row : all())
        for (const std::string& name : row.names)
            if (decides(name, documented)) {
                // Nothing can outrank an exact name, so the search ends here. The ending is tested
                // on the name as written, which agrees with the lowered one in decides, as a dot
                // and a star have no case.
                if (!name.ends_with(".*")) return &row;
                // Keeps the earliest family and ignores later ones: the first in table order wins,
                // not the longest prefix. A narrower family added to the table must therefore
                // stand before a wider one that also covers its names.
                family = family ? family : &row;
            }
    // Null here means that the table says nothing about the setting, which is not the same as a
    // row that leaves it to the user: such a row is an answer, with its reason.
    return family;
}

} // namespace fb::Git::Settings
