// The user's git configuration never changes what the review, the save's counts, the reviewer's list or a
// snapshot read from git: each setting below gives what no setting gives.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// The two commits differ in the kinds of change the settings below act on: Markdown and text
// edits, a rename with a change, a submodule moved to another commit, and names holding a tab or a
// letter outside ASCII.
class GitDiffConfig : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        library = makeRepo("library");
        libraryBase = headOf(library);
        write(library / "README", "hello again\n");
        libraryMoved = commitAll(library, "moved");

        repo = makeRepo("repo");
        // Git refuses a submodule clone from a local path by default, so the setting is given for
        // this one command; without it the add fails.
        git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
        // The add checks out the library's tip, which is already the moved commit, so it is
        // stepped back for the base commit to record the older id.
        git(repo / "lib", {"checkout", "-q", libraryBase});
        write(repo / "README.md", "# Title\n\nText.\n");
        write(repo / "a.txt", "one\ntwo\nthree\n");
        write(repo / "moved.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
        write(repo / "tab\there.txt", "x\n");
        write(repo / "café.txt", "x\n");
        base = commitAll(repo, "base");

        git(repo / "lib", {"checkout", "-q", libraryMoved});
        write(repo / "README.md", "# Title\n\nMore text.\n");
        write(repo / "a.txt", "one\n2\nthree\nfour\n");
        git(repo, {"mv", "moved.txt", "renamed.txt"});
        // Eight of nine lines stay as they were, well above the likeness git asks for, so this is
        // listed as a rename with one line added.
        write(repo / "renamed.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
        write(repo / "tab\there.txt", "y\n");
        write(repo / "café.txt", "y\n");
        head = commitAll(repo, "head");
    }

    struct Read {
        std::vector<FileDiff> files;
        ResultInfo counts;
        std::vector<std::string> names;
        bool operator==(const Read&) const = default;
    };
    // The limits are 300 files, 160,000 for one patch and 2,400,000 for all, far above these six
    // small patches, so nothing is cut.
    Read readAll() {
        GitPlace place(repo.string());
        return {Git::diff(place, base, head, 300, 160'000, 2'400'000), Git::stat(place, base, head),
                Git::names(place, base, head, 60)};
    }

    fs::path library, repo;
    std::string libraryBase, libraryMoved, base, head;
};

TEST_F(GitDiffConfig, TheUsersSettingsNeverChangeWhatIsReadFromGit) {
    const Read expected = readAll();
    ASSERT_EQ(expected.files.size(), 6u);
    for (const FileDiff& file : expected.files) {
        EXPECT_FALSE(file.truncated) << file.path;
        EXPECT_FALSE(file.uncounted) << file.path;
    }
    EXPECT_EQ(expected.files[0].path, "README.md");
    EXPECT_EQ(expected.files[1].path, "a.txt");
    // A patch loses its last newline when another file follows it in git's output: this one ends
    // at "+four", and the last file's below keeps its newline.
    EXPECT_EQ(expected.files[1].patch, "@@ -1,3 +1,4 @@\n one\n-two\n+2\n three\n+four");
    EXPECT_EQ(expected.files[3].path, "lib");
    EXPECT_EQ(expected.files[3].patch,
              "@@ -1 +1 @@\n-Subproject commit " + libraryBase + "\n+Subproject commit " + libraryMoved);
    EXPECT_EQ(expected.files[4].path, "renamed.txt");
    EXPECT_EQ(expected.files[4].status, "R");
    EXPECT_EQ(expected.files[5].path, "tab\there.txt");
    EXPECT_EQ(expected.files[5].patch, "@@ -1 +1 @@\n-x\n+y\n");
    // Seven lines added and five removed: a.txt gives 2 and 1, the rename 1 and 0, and the other
    // four 1 and 1 each, the submodule's id counting as a line.
    EXPECT_EQ(expected.counts, (ResultInfo{base, head, 6, 7, 5, 0}));

    const fs::path settings = root.path / "user-gitconfig";
    const fs::path order = root.path / "order", attributes = root.path / "attributes";
    write(order, "lib\n*.txt\n");
    // The driver's textconv is the command false, which exits with an error, so a read that ran it
    // could not give the expected patch.
    write(attributes, "*.md diff=fails\n");
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"submodule log", "[diff]\n\tsubmodule = log\n"},
        {"submodule diff", "[diff]\n\tsubmodule = diff\n"},
        {"failing textconv",
         "[core]\n\tattributesFile = " + attributes.string() + "\n[diff \"fails\"]\n\ttextconv = false\n"},
        {"noprefix", "[diff]\n\tnoprefix = true\n"},
        {"mnemonicPrefix", "[diff]\n\tmnemonicPrefix = true\n"},
        {"color always", "[color]\n\tui = always\n\tdiff = always\n"},
        {"external diff", "[diff]\n\texternal = false\n"},
        {"orderFile", "[diff]\n\torderFile = " + order.string() + "\n"},
        {"ignoreSubmodules", "[diff]\n\tignoreSubmodules = all\n"},
        {"relative", "[diff]\n\trelative = true\n"},
        {"no renames", "[diff]\n\trenames = false\n"},
        {"copies", "[diff]\n\trenames = copies\n"},
        {"hunk shapes", "[diff]\n\tinterHunkContext = 10\n\tindentHeuristic = false\n\tcontext = 1\n"},
        {"algorithm", "[diff]\n\talgorithm = histogram\n"},
        {"blank context without its space", "[diff]\n\tsuppressBlankEmpty = true\n"},
    };
    for (const auto& [name, text] : rows) {
        SCOPED_TRACE(name);
        // The file is overwritten for each row, so one row's settings are in force at a time.
        write(settings, text);
        ScopedVariable global("GIT_CONFIG_GLOBAL", settings.string());
        Read read = readAll();
        EXPECT_EQ(read.files, expected.files);
        EXPECT_EQ(read.counts, expected.counts);
        EXPECT_EQ(read.names, expected.names);
    }
}

// With ignoreSubmodules = all, git's own diff passes over a submodule that moved. That move is the
// only change here, so a snapshot that heeded the setting would have nothing to save.
TEST_F(GitDiffConfig, ASnapshotTakesASubmodulesMoveWhateverItsIgnoreSays) {
    Worktree task = addTaskWorktree(repo, base);
    // The submodule is not checked out in the worktree: the agent moved it in the index.
    git(task.path, {"update-index", "--cacheinfo", "160000," + libraryMoved + ",lib"});
    write(root.path / "user-gitconfig", "[diff]\n\tignoreSubmodules = all\n");
    ScopedVariable global("GIT_CONFIG_GLOBAL", (root.path / "user-gitconfig").string());

    std::string saved = Git::snapshot(task, "save");
    EXPECT_NE(saved, base);
    // The tree's entry for a submodule is the commit id itself, and git() leaves the newline on.
    EXPECT_EQ(git(task.path, {"rev-parse", saved + ":lib"}), libraryMoved + "\n");
    EXPECT_THAT(Git::changed(task, base, 10), ::testing::ElementsAre("lib"));
}

} // namespace
} // namespace fb::test
