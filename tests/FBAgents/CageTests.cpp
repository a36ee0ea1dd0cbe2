#include "FBAgents/Cage.hpp"

#include "TempFolder.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using P = Cage::Parameter;

const std::string emptyProfile =
    "(version 1)\n"
    "(allow default)\n"
    "(deny file-write*)\n"
    "(allow file-write* (literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/tty\") "
    "(literal \"/dev/ptmx\") (literal \"/dev/dtracehelper\")\n"
    "  (regex #\"^/dev/ttys[0-9]+$\") (regex #\"^/dev/fd/[0-9]+$\"))\n"
    "(deny network-outbound)\n"
    "(allow network-outbound (literal \"/private/var/run/mDNSResponder\") (literal "
    "\"/private/var/run/syslog\"))\n"
    "(deny network-inbound)\n"
    "(allow network-inbound (local unix-socket) (local ip \"localhost:*\"))\n";

TEST(Cage, EmptyProfileIsNineLinesWithoutParameters) {
    auto profile = Cage{}.profile();
    EXPECT_EQ(profile.text, emptyProfile);
    EXPECT_TRUE(profile.parameters.empty());

    auto command = Cage{}.wrap("/usr/bin/agent", {"acp", "--flag"});
    EXPECT_EQ(command.executable, Cage::tool());
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{"-p", emptyProfile, "/usr/bin/agent", "acp", "--flag"}));
}

TEST(Cage, FoldersFilesAndPortsAreNumberedParameters) {
    Cage cage{{"/nowhere/work"}, {"/nowhere/refs/heads/fern/a"}, {4100, 4200}};
    auto profile = cage.profile();
    EXPECT_EQ(profile.parameters, (std::vector<P>{{"W0", "/nowhere/work"},
                                                  {"F1", "/nowhere/refs/heads/fern/a"},
                                                  {"F2", "/nowhere/refs/heads/fern/a.lock"},
                                                  {"P0", "localhost:4100"},
                                                  {"P1", "localhost:4200"}}));
    std::string expected = emptyProfile;
    expected.insert(expected.find("(deny network-outbound)"),
                    "(allow file-write* (subpath (param \"W0\")))\n"
                    "(allow file-write* (literal (param \"F1\")) (literal (param \"F2\")))\n");
    expected += "(allow network-outbound (remote unix-socket (subpath (param \"W0\"))))\n"
                "(allow network-outbound (remote ip (param \"P0\")))\n"
                "(allow network-outbound (remote ip (param \"P1\")))\n";
    EXPECT_EQ(profile.text, expected);

    auto command = cage.wrap("/bin/agent", {"x"});
    EXPECT_EQ(
        command.arguments,
        (std::vector<std::string>{"-p", expected, "-D", "W0=/nowhere/work", "-D",
                                  "F1=/nowhere/refs/heads/fern/a", "-D", "F2=/nowhere/refs/heads/fern/a.lock",
                                  "-D", "P0=localhost:4100", "-D", "P1=localhost:4200", "/bin/agent", "x"}));
}

TEST(Cage, WritableSpellingsAreKeptOnceAndNeverTheRoot) {
    struct Case {
        std::vector<std::string> writable;
        std::vector<P> expected;
    };
    const Case cases[] = {
        {{"/tmp/fern-cage-x/"}, {{"W0", "/tmp/fern-cage-x"}, {"W1", "/private/tmp/fern-cage-x"}}},
        {{"/", ""}, {}},
        {{"/nowhere/a/../b", "/nowhere/b", "/nowhere/./c"}, {{"W0", "/nowhere/b"}, {"W1", "/nowhere/c"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ((Cage{c.writable, {}, {}}.profile().parameters), c.expected);
}

TEST(Cage, SpellingsResolveSymbolicLinks) {
    testing::TempFolder temp;
    std::filesystem::create_directories(temp.path + "/real");
    std::filesystem::create_directory_symlink(temp.path + "/real", temp.path + "/link");
    auto spellings = Cage::spellings(temp.path + "/link/sub");
    ASSERT_GE(spellings.size(), 2u);
    EXPECT_EQ(spellings[0], temp.path + "/link/sub");
    EXPECT_EQ(spellings[1], temp.path + "/real/sub");
}

class CageGit : public ::testing::Test {
protected:
    testing::TempFolder temp;
    std::string tree() const { return temp.path + "/tree"; }
};

TEST_F(CageGit, LinkedWorktreeGivesItsGitFolderObjectsAndBranchRef) {
    temp.write("tree/.git", "gitdir: ../repo/.git/worktrees/tree\n");
    temp.write("repo/.git/worktrees/tree/commondir", "../..\n");
    auto locations = Cage::gitFolders(tree(), "fern/task");
    std::string gitdir = tree() + "/../repo/.git/worktrees/tree";
    std::string common = temp.path + "/repo/.git";
    EXPECT_EQ(locations.folders, (std::vector<std::string>{gitdir, common + "/objects"}));
    EXPECT_EQ(locations.files, (std::vector<std::string>{common + "/refs/heads/fern/task",
                                                         common + "/logs/refs/heads/fern/task"}));
    EXPECT_EQ(locations.common, common);
}

TEST_F(CageGit, UnsafeBranchNamesGiveNoFiles) {
    temp.write("tree/.git", "gitdir: " + temp.path + "/repo/.git/worktrees/tree");
    temp.write("repo/.git/worktrees/tree/commondir", temp.path + "/repo/.git");
    for (const char* branch : {"", "a/../b", "-x", "/etc"}) {
        auto locations = Cage::gitFolders(tree(), branch);
        EXPECT_TRUE(locations.files.empty()) << branch;
        EXPECT_EQ(locations.folders.size(), 2u) << branch;
    }
}

TEST_F(CageGit, MainWorktreeOrMissingPiecesGiveLess) {
    std::filesystem::create_directories(tree() + "/.git");
    auto main = Cage::gitFolders(tree(), "fern/a");
    EXPECT_TRUE(main.folders.empty() && main.files.empty() && !main.common);

    temp.write("other/.git", "not a pointer");
    EXPECT_TRUE(Cage::gitFolders(temp.path + "/other", "fern/a").folders.empty());

    temp.write("third/.git", "gitdir: /nowhere/worktrees/third");
    auto noCommon = Cage::gitFolders(temp.path + "/third", "fern/a");
    EXPECT_EQ(noCommon.folders, (std::vector<std::string>{"/nowhere/worktrees/third"}));
    EXPECT_TRUE(noCommon.files.empty() && !noCommon.common);
}

TEST(Cage, ScratchAndFreePort) {
    auto scratch = Cage::scratch();
    ASSERT_GE(scratch.size(), 2u);
    EXPECT_EQ(scratch[0], "/private/tmp");
    auto port = Cage::freePort();
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0);
    EXPECT_LE(*port, 65535);
}

} // namespace
} // namespace fb
