/*
 * Runs git through Git::must, Git::run and Git::identity in repositories the fixture makes and
 * checks what the caller gets back: trimmed standard output on success, a HostError that starts
 * with the subcommand's name on failure. Other tests set the caller's environment and the
 * repository's own config against the values the engine imposes, which must win.
 */
#include "GitFixture.hpp"

#include "FBGit/GitGuard.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRecords.hpp"
#include "FBGit/GitRunner.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;
using GitRunner = GitFixture;

// The arguments Git::identity gives when no email is configured. As -c options they have to stand
// before the subcommand on git's command line.
const std::vector<std::string> fallbackIdentity = {"-c", "user.name=Fern Bright", "-c",
                                                   "user.email=fernbright@localhost"};

TEST_F(GitRunner, FailureReportsStandardOutputWhenStandardErrorIsEmpty) {
    auto repo = makeRepo("repo");
    write(repo / "README", "changed\n");
    // diff --exit-code writes the diff to standard output and nothing to standard error.
    try {
        // With --exit-code git leaves with 1 when there are differences, which must treats as a
        // failure.
        Git::must({"diff", "--exit-code"}, repo.string());
        FAIL() << "no error";
    } catch (const HostError& error) {
        EXPECT_THAT(error.description, StartsWith("git diff: diff --git a/README b/README\n"));
        EXPECT_THAT(error.description, HasSubstr("+changed"));
    }
}

TEST_F(GitRunner, SuccessGivesOnlyTrimmedStandardOutput) {
    auto repo = makeRepo("repo");
    // checkout reports "Switched to a new branch" on standard error.
    EXPECT_EQ(Git::must({"checkout", "-b", "other"}, repo.string()), "");
    EXPECT_EQ(Git::must({"rev-parse", "--abbrev-ref", "HEAD"}, repo.string()), "other");
}

TEST_F(GitRunner, LongMessagesAreCutAt600BytesOnACharacterBoundary) {
    auto repo = makeRepo("repo");
    auto messageFor = [&](const std::string& name) {
        try {
            // The trailing space makes the branch name invalid, so git fails with a message that
            // quotes the name, and the length of the name sets the length of the message.
            Git::must({"check-ref-format", "--branch", name + " "}, repo.string());
        } catch (const HostError& error) {
            return error.description.substr(std::string("git check-ref-format: ").size());
        }
        return std::string("no error");
    };
    std::string sample = messageFor("xxxxx");
    // before counts the message's bytes ahead of the name, overhead all bytes that are not the
    // name. Both are measured, so the sizes below do not depend on git's exact wording.
    std::size_t before = sample.find("xxxxx"), overhead = sample.size() - 5;

    // A name of 600 - overhead bytes brings the message to exactly 600, which still stays uncut.
    std::string whole = messageFor(std::string(600 - overhead, 'x'));
    EXPECT_EQ(whole.size(), 600u);
    EXPECT_FALSE(whole.ends_with("…"));

    // The two bytes of "é" sit at 599 and 600, so the cut goes back to 599.
    std::string cut = messageFor(std::string(599 - before, 'x') + "é" + std::string(40, 'y'));
    // 599 bytes are kept; the line break and the ellipsis come on top of them.
    EXPECT_EQ(cut, sample.substr(0, before) + std::string(599 - before, 'x') + "\n…");
}

TEST_F(GitRunner, FixedOptionsAndEnvironmentWinOverTheCaller) {
    auto repo = makeRepo("repo");
    git(repo, {"config", "core.quotepath", "true"});
    // The alias runs env as a child of git, so the output is the environment git was really
    // started with, after the caller's values were merged in.
    std::string environment = Git::must({"-c", "alias.dump=!env", "dump"}, repo.string(),
                                        {{"GIT_TERMINAL_PROMPT", "1"},
                                         {"GIT_OPTIONAL_LOCKS", "1"},
                                         {"LC_ALL", "de_DE.UTF-8"},
                                         {"GIT_ALLOW_PROTOCOL", "ext:file"},
                                         {"FERN_EXTRA", "kept"}});
    auto lines = Git::pieces(environment, '\n');
    for (const char* expected : {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "LC_ALL=C",
                                 "GIT_ALLOW_PROTOCOL=none", "FERN_EXTRA=kept"})
        EXPECT_THAT(lines, ::testing::Contains(std::string(expected)));

    struct Case {
        std::string key;
        bool guarded;
        std::string value;
    };
    for (const Case& c : std::vector<Case>{{"core.quotepath", false, "false"},
                                           {"commit.gpgsign", false, "false"},
                                           {"core.hooksPath", true, "/dev/null"},
                                           {"core.fsmonitor", true, "false"}})
        EXPECT_EQ(Git::must({"config", c.key}, GitPlace(repo.string(), c.guarded)), c.value) << c.key;
    // Without the guard core.hooksPath has no value here, so git config exits non-zero and must
    // throws.
    EXPECT_THROW(Git::must({"config", "core.hooksPath"}, repo.string()), HostError);
}

TEST_F(GitRunner, NoTransportStartsWhateverTheRepositorysOwnSettingsAllow) {
    // A repository's own settings win over the guard's protocol.allow=never; the environment does not.
    auto repo = makeRepo("repo");
    fs::path ran = root.path / "transport-ran";
    git(repo, {"config", "protocol.ext.allow", "always"});
    git(repo, {"config", "protocol.file.allow", "always"});
    for (bool guarded : {false, true}) {
        SCOPED_TRACE(guarded ? "guarded" : "the user's");
        GitPlace place(repo.string(), guarded);
        // The ext transport runs its address as a command, in which "% " stands for a space inside
        // one argument: sh gets touch and the path as a single script.
        EXPECT_FALSE(Git::run({"ls-remote", "ext::sh -c touch% " + ran.string()}, place).ok());
        EXPECT_FALSE(Git::run({"ls-remote", repo.string()}, place).ok());
        EXPECT_FALSE(exists(ran));
    }
    // The plant is real: git without the engine's environment starts it.
    Subprocess::run(Git::binary(), {"ls-remote", "ext::sh -c touch% " + ran.string()}, repo.string(),
                    Subprocess::baseEnvironment(), std::nullopt, 60);
    EXPECT_TRUE(exists(ran));
}

TEST_F(GitRunner, FallbackIdentityOnlyWithoutAnEmail) {
    auto repo = makeRepo("repo");
    EXPECT_EQ(Git::identity(repo.string()), fallbackIdentity);
    // An email of blanks counts as none.
    git(repo, {"config", "user.email", "  "});
    EXPECT_EQ(Git::identity(repo.string()), fallbackIdentity);
    git(repo, {"config", "user.email", "me@example.com"});
    EXPECT_EQ(Git::identity(repo.string()), std::vector<std::string>{});
    // With the repository's own email gone, only the one in the home folder's .gitconfig is left,
    // and it is enough.
    git(repo, {"config", "--unset", "user.email"});
    write(root.path / "home" / ".gitconfig", "[user]\n\temail = global@example.com\n");
    EXPECT_EQ(Git::identity(repo.string()), std::vector<std::string>{});
}

TEST_F(GitRunner, AnIdentityGitWasRefusedOrCouldNotReadIsNoMissingOne) {
    auto repo = makeRepo("repo");
    Worktree task{repo.string(), (root.path / "trees" / "task").string(), "fern/task"};
    git(repo, {"worktree", "add", "-q", "-b", task.branch, task.path});
    std::filesystem::path head = repo / ".git" / "worktrees" / "task" / "HEAD";
    std::filesystem::remove(head);
    // /dev/zero never ends, so reading HEAD through this link would not finish; the folder has to
    // be refused instead.
    std::filesystem::create_symlink("/dev/zero", head);
    EXPECT_THROW(Git::identity(repo.string()), Git::GitFolderRefused);
    // HEAD is put back so that the next failure can come only from the config.
    std::filesystem::remove(head);
    write(head, "ref: refs/heads/fern/task\n");

    write(repo / ".git" / "config", read(repo / ".git" / "config") + "[broken\n");
    EXPECT_THAT([&] { Git::identity(repo.string()); },
                ::testing::ThrowsMessage<HostError>(StartsWith("git config: fatal: bad config line")));
}

TEST_F(GitRunner, RefsThatReadAsOptionsAreRefused) {
    EXPECT_NO_THROW(Git::checkRef("main"));
    try {
        // git would take a ref with a leading dash as an option, here one that writes to a file.
        Git::checkRef("--output=/tmp/x");
        FAIL();
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "Invalid ref");
    }
}

} // namespace
} // namespace fb::test
