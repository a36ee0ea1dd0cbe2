/*
 * Checks which worktrees git is started in, and with what environment, when an agent can write the
 * worktree's files and its Git record. Tests plant settings, filters, pipes and links, then call
 * Git::enter directly or on the way to a snapshot or a diff, and expect either a HostError or a
 * normal result. Planted programs leave marker files in the temporary root, so one that ran is
 * seen even when its output looks right. Settings copied from the user's checkout are told apart
 * from those added later.
 */
#include "GitFixture.hpp"
#include "tests/Refusal.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// A task's worktree in a repository with per-worktree settings on (what `git sparse-checkout init` sets),
// and an agent that wrote settings and attributes of its own into it.
class GitGuard : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        write(repo / "notes.txt", "one\n");
        base = commitAll(repo, "base");
        // Without this extension git does not read config.worktree, and the planted settings would
        // have no effect.
        git(repo, {"config", "extensions.worktreeConfig", "true"});
        worktree = addTaskWorktree(repo, base);
        record = repo / ".git" / "worktrees" / "task";
        // Each file is sent to a filter and a diff driver that do not exist yet; a test makes them
        // real by defining evil in some settings.
        write(fs::path(worktree.path) / ".gitattributes", "* filter=evil diff=evil\n");
        write(fs::path(worktree.path) / "notes.txt", "two\n");
    }

    /// A program that leaves `marker` behind when git runs it, then passes its input through.
    std::string program(const std::string& marker) const {
        // The final dash becomes $0, so arguments git adds land in "$@": a textconv gets a file
        // name and cat prints that file, a clean filter gets none and cat passes on its input.
        return "sh -c 'touch " + (root.path / marker).string() + "; cat \"$@\"' -";
    }
    /// The same, quoted as a value in a settings file.
    std::string leaves(const std::string& marker) const {
        std::string quoted;
        // A quote inside the value gets a backslash before it, because a bare one would end the
        // quoted text early and git would read another command.
        for (char c : program(marker))
            quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        return "\"" + quoted + "\"";
    }

    std::vector<std::string> markers() const {
        std::vector<std::string> found;
        for (const char* marker : {"filter-ran", "textconv-ran", "ssh-ran"})
            if (exists(root.path / marker)) found.push_back(marker);
        return found;
    }

    fs::path repo, record;
    std::string base;
    Worktree worktree;
};

TEST_F(GitGuard, PlantedProgramsInTheWorktreesOwnSettingsNeverRun) {
    write(record / "config.worktree", "[filter \"evil\"]\n\tclean = " + leaves("filter-ran") +
                                          "\n\tsmudge = " + leaves("filter-ran") +
                                          "\n[diff \"evil\"]\n\ttextconv = " + leaves("textconv-ran") +
                                          "\n[core]\n\tsshCommand = " + leaves("ssh-ran") + "\n");

    auto refused = ::testing::ThrowsMessage<HostError>(::testing::HasSubstr("Git settings of its own"));
    EXPECT_THAT([&] { Git::snapshot(worktree, "Save"); }, refused);
    EXPECT_THAT([&] { Git::changed(worktree, base, 10); }, refused);
    EXPECT_THAT([&] { Git::isDirty(Git::enter(worktree)); }, refused);
    EXPECT_THAT([&] { Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160000, 2400000); }, refused);
    EXPECT_THAT(markers(), ::testing::IsEmpty());
    EXPECT_EQ(headOf(worktree.path), base);

    // The plant is real: git without the guard runs it.
    write(fs::path(worktree.path) / "fresh.txt", "new\n");
    git(worktree.path, {"add", "-A"});
    EXPECT_THAT(markers(), ::testing::Contains("filter-ran"));
}

TEST_F(GitGuard, OwnSettingsTheUsersCheckoutDoesNotHaveMayHoldOnlyPlainValues) {
    struct Case {
        std::string settings;
        bool allowed;
    };
    // The user's checkout has no config.worktree here, so nothing counts as copied. Plain values
    // pass, and so does an empty file; an include, a program such as fsmonitor, an alias and a
    // file that does not parse are refused.
    const Case cases[] = {
        {"[core]\n\tsparseCheckout = true\n\tsparseCheckoutCone = true\n[index]\n\tsparse = false\n", true},
        {"", true},
        {"[core]\n\tfileMode = false\n[user]\n\temail = agent@work\n", true},
        {"[include]\n\tpath = /elsewhere/config\n", false},
        {"[core]\n\tsparseCheckout = true\n\tfsmonitor = " + leaves("filter-ran") + "\n", false},
        {"[alias]\n\tst = status\n", false},
        {"[core\n", false},
    };
    for (const auto& c : cases) {
        write(record / "config.worktree", c.settings);
        if (c.allowed)
            EXPECT_NO_THROW(Git::enter(worktree)) << c.settings;
        else
            EXPECT_THROW(Git::enter(worktree), HostError) << c.settings;
    }

    fs::remove(record / "config.worktree");
    // Opening a pipe to read normally waits until something writes, so a plain read of this file
    // would hang the test.
    ASSERT_EQ(::mkfifo((record / "config.worktree").c_str(), 0600), 0);
    EXPECT_THROW(Git::enter(worktree), HostError); // refused at once, never waited on
    fs::remove(record / "config.worktree");
    // A link is refused even where it leads to the repository's own config.
    fs::create_symlink(repo / ".git" / "config", record / "config.worktree");
    EXPECT_THROW(Git::enter(worktree), HostError);
}

TEST_F(GitGuard, SettingsGitCopiedFromTheUsersCheckoutAreTheUsersAndOnlyPlantedProgramsAreRefusedByName) {
    // The user's checkout has settings of its own, one a program; git copies them into a new worktree.
    const std::string users = "[core]\n\tfileMode = false\n[user]\n\temail = me@work\n"
                              "[filter \"mine\"]\n\tclean = " +
                              leaves("filter-ran") + "\n";
    // This is written before the worktree is added, because git copies the file at that moment.
    write(repo / ".git" / "config.worktree", users);
    Worktree copied{repo.string(), (root.path / "trees" / "copied").string(), "fern/copied"};
    Git::addWorktree(copied.repo, copied.path, copied.branch, base);
    fs::path own = repo / ".git" / "worktrees" / "copied" / "config.worktree";
    ASSERT_TRUE(exists(own));
    write(fs::path(copied.path) / ".gitattributes", "notes.txt filter=mine\n");
    write(fs::path(copied.path) / "notes.txt", "two\n");
    std::string saved = Git::snapshot(copied, "Save");
    EXPECT_NE(saved, base);
    EXPECT_EQ(git(copied.path, {"log", "-1", "--format=%ae"}), "me@work\n");

    struct Case {
        std::string added; // what an agent adds to the worktree's own settings
        std::string refused;
    };
    // A known name alone does not pass: filter.mine.clean is the user's key, but with another
    // program as its value it is refused. Where two keys are refused, both are named.
    const Case cases[] = {
        {"[user]\n\tname = Agent\n", ""},
        {"[filter \"evil\"]\n\tclean = " + leaves("ssh-ran") + "\n", "filter.evil.clean"},
        {"[filter \"mine\"]\n\tclean = " + leaves("ssh-ran") + "\n", "filter.mine.clean"},
        {"[core]\n\tworktree = " + repo.string() + "\n", "core.worktree"},
        {"[include]\n\tpath = planted\n", "include.path"},
        {"[alias]\n\tst = status\n[credential]\n\thelper = store\n", "alias.st, credential.helper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        // The user's text stays at the front, so only the added part differs from the checkout's.
        write(own, users + c.added);
        if (c.refused.empty()) {
            EXPECT_NO_THROW(Git::enter(copied));
            continue;
        }
        EXPECT_THAT(
            [&] { Git::enter(copied); },
            ::testing::ThrowsMessage<HostError>(
                "This worktree has Git settings of its own that could run programs, so Fern Bright runs "
                "no git in it: " +
                copied.path + " (" + c.refused + ")"));
    }
    // filter-ran comes from the snapshot above; ssh-ran, which the programs planted by the cases
    // would leave, must be missing.
    EXPECT_THAT(markers(), ::testing::ElementsAre("filter-ran")) << "only the user's own program";
}

TEST_F(GitGuard, NoGitRunsWherePlantedPipesStandForTheFilesItReads) {
    fs::path tree(worktree.path), common = repo / ".git";
    // The places cover the worktree, its record and the repository's common Git folder; git would
    // wait for a writer on a pipe it opened there.
    for (const fs::path& planted :
         {tree / ".gitattributes", tree / ".gitignore", record / "info" / "sparse-checkout",
          common / "info" / "attributes", common / "info" / "exclude"}) {
        fs::create_directories(planted.parent_path());
        // mkfifo fails where a file exists, and SetUp wrote .gitattributes.
        fs::remove(planted);
        ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0) << planted;
        // In the worktree's own Git folder, a link is refused as well (below).
        std::string sentence = planted.string().starts_with(record.string())
                                   ? "A file Git reads in this repository is a link or a special file, so "
                                     "Fern Bright runs no git in it: " +
                                         planted.string() + ". Delete the task whose worktree is " +
                                         worktree.path + ", with its worktree, or remove that file."
                                   : "A file Git reads in this worktree is a pipe or another special file, "
                                     "so Fern Bright runs no git in it: " +
                                         planted.string();
        EXPECT_EQ(support::refusal([&] { Git::enter(worktree); }), sentence) << planted;
        // Each pipe is removed, so the next refusal names its own file.
        fs::remove(planted);
    }
    fs::create_symlink(root.path / "elsewhere", tree / ".gitignore");
    EXPECT_EQ(Git::enter(worktree).folder, worktree.path) << "git does not follow the worktree's own links";
}

TEST_F(GitGuard, GuardedCallsRunWithAFixedEnvironment) {
    // Settings handed to git through this process's environment, as a parent could.
    setenv("GIT_CONFIG_COUNT", "2", 1);
    setenv("GIT_CONFIG_KEY_0", "filter.evil.clean", 1);
    setenv("GIT_CONFIG_VALUE_0", program("filter-ran").c_str(), 1);
    setenv("GIT_CONFIG_KEY_1", "diff.evil.textconv", 1);
    setenv("GIT_CONFIG_VALUE_1", program("textconv-ran").c_str(), 1);
    // This folder is never made, so a git that took GIT_DIR from here would find no repository.
    setenv("GIT_DIR", (root.path / "elsewhere").c_str(), 1);
    std::string snapshot = Git::snapshot(worktree, "Save");
    auto files = Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160000, 2400000);
    // The variables go before the fixture's git runs, since it copies this process's environment
    // and would take them up.
    for (const char* name : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0", "GIT_CONFIG_KEY_1",
                             "GIT_CONFIG_VALUE_1", "GIT_DIR"})
        unsetenv(name);
    EXPECT_NE(snapshot, base);
    // The filter passes text through unchanged, so the markers and not the saved text show that it
    // did not run.
    EXPECT_THAT(markers(), ::testing::IsEmpty());
    EXPECT_EQ(git(repo, {"show", snapshot + ":notes.txt"}), "two\n");

    // An alias that starts with ! is a shell command, so env prints the environment git was given.
    std::string environment = Git::must({"-c", "alias.dump=!env", "dump"}, Git::enter(worktree),
                                        {{"GIT_INDEX_FILE", (root.path / "tmp" / "index").string()}});
    auto lines = Git::pieces(environment, '\n');
    // Where the configuration files are, as this process was told: the test reads none system-wide.
    EXPECT_THAT(lines, ::testing::Contains("GIT_CONFIG_NOSYSTEM=1"));
    EXPECT_THAT(lines, ::testing::Contains("GIT_INDEX_FILE=" + (root.path / "tmp" / "index").string()));
    for (const auto& line : lines)
        EXPECT_TRUE(!line.starts_with("GIT_CONFIG_COUNT") && line.find("elsewhere") == std::string::npos)
            << line;

    struct Case {
        std::string key;
        std::string value;
    };
    // git config prints the value in force: protocols are denied by default, and the ssh command
    // is false, which does nothing but fail.
    for (const Case& c : std::vector<Case>{{"protocol.allow", "never"}, {"core.sshCommand", "false"}})
        EXPECT_EQ(Git::must({"config", c.key}, Git::enter(worktree)), c.value) << c.key;
}

} // namespace
} // namespace fb::test
