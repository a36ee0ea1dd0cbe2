// A task's worktree holding a submodule the agent checked out and a repository it made and recorded, each
// with a clean filter of its own (the agent's settings and attributes) over a tracked file whose times
// changed: the engine's gits never start a git inside them, so the filter never runs, and what is left
// inside them is still named.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class GitSubmoduleFilter : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        fs::path library = makeRepo("library");
        write(library / "a.txt", "a\n");
        commitAll(library, "a");
        git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
        base = commitAll(repo, "lib");
        worktree = addTaskWorktree(repo, base);
        tree = worktree.path;

        // The agent checks the submodule out, and commits attributes in it: the submodule moves.
        git(tree, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
        write(tree / "lib" / ".gitattributes", "*.txt filter=x\n");
        commitAll(tree / "lib", "attributes");
        // It makes a repository of its own and records it, and asks for every submodule's inside.
        git(tree, {"init", "-q", "nest"});
        write(tree / "nest" / "n.txt", "n\n");
        write(tree / "nest" / ".gitattributes", "*.txt filter=x\n");
        commitAll(tree / "nest", "nest");
        write(tree / ".gitmodules",
              "[submodule \"lib\"]\n\tpath = lib\n\turl = " + library.string() +
                  "\n\tignore = none\n[submodule \"nest\"]\n\tpath = nest\n\tignore = none\n");
        git(tree, {"add", "--", "nest", ".gitmodules"});
        // Last, the filter in each one's own settings.
        for (const char* inside : {"lib", "nest"})
            git(tree / inside, {"config", "filter.x.clean", "sh -c 'touch " + marker().string() + "; cat'"});
    }

    fs::path marker() const { return root.path / "filter-ran"; }

    /// The tracked files inside, same content, new times: git would compare what they hold.
    void touchInside() {
        auto when = fs::file_time_type::clock::now() - std::chrono::hours(++touches);
        fs::last_write_time(tree / "lib" / "a.txt", when);
        fs::last_write_time(tree / "nest" / "n.txt", when);
    }

    std::vector<std::string> livePaths() {
        std::vector<std::string> paths;
        for (const FileDiff& file : Git::diff(Git::enter(worktree), base, std::nullopt, 300, 160000, 2400000))
            paths.push_back(file.path);
        return paths;
    }

    fs::path repo, tree;
    std::string base;
    Worktree worktree;
    int touches = 0;
};

struct EntryPoint {
    const char* name;
    std::function<void()> run;
};

TEST_F(GitSubmoduleFilter, NoGitOfTheEngineRunsASubmodulesOwnFilter) {
    std::string saved;
    const std::vector<EntryPoint> entryPoints = {
        {"live diff", [&] { EXPECT_THAT(livePaths(), ElementsAre(".gitmodules", "lib", "nest")); }},
        {"changed files",
         [&] { EXPECT_THAT(Git::changed(worktree, base, 10), ElementsAre(".gitmodules", "lib", "nest")); }},
        {"has changes", [&] { EXPECT_TRUE(Git::hasChanges(Git::enter(worktree))); }},
        {"is dirty", [&] { EXPECT_TRUE(Git::isDirty(Git::enter(worktree))); }},
        {"left in submodules",
         [&] { EXPECT_THAT(Git::leftInSubmodules(worktree), ElementsAre("lib", "nest")); }},
        {"unresolved", [&] { EXPECT_THAT(Git::unresolved(worktree), IsEmpty()); }},
        {"snapshot",
         [&] {
             saved = Git::snapshot(worktree, "Save");
             EXPECT_EQ(git(repo, {"rev-parse", saved + ":lib"}), headOf(tree / "lib") + "\n");
             EXPECT_EQ(git(repo, {"rev-parse", saved + ":nest"}), headOf(tree / "nest") + "\n");
         }},
        {"review diff",
         [&] {
             EXPECT_EQ(Git::diff(repo.string(), base, saved, 300, 160000, 2400000).size(), 3u);
             EXPECT_EQ(Git::stat(repo.string(), base, saved).files, 3);
         }},
        {"saved worktree is clean", [&] { EXPECT_FALSE(Git::hasChanges(Git::enter(worktree))); }},
        // Both now unchanged in HEAD, where the live diff's index starts from.
        {"live diff after the save",
         [&] { EXPECT_THAT(livePaths(), ElementsAre(".gitmodules", "lib", "nest")); }},
        {"undo an unfinished merge", [&] { Git::undoUnfinishedMerge(worktree); }},
        {"rewind", [&] { Git::rewind(worktree, saved); }},
    };
    for (const EntryPoint& entry : entryPoints) {
        SCOPED_TRACE(entry.name);
        touchInside();
        entry.run();
        EXPECT_FALSE(exists(marker())) << entry.name << " ran the submodule's filter";
        fs::remove(marker());
    }

    // The plant is real: git asked for a submodule's inside runs it.
    touchInside();
    git(tree, {"status", "--porcelain", "--ignore-submodules=none"});
    EXPECT_TRUE(exists(marker()));
}

struct Inside {
    const char* name;
    std::function<void(const fs::path& tree)> change;
    std::vector<std::string> left;
};

TEST_F(GitSubmoduleFilter, WhatIsLeftInsideIsNamedByListsAndTimesAlone) {
    const std::vector<Inside> cases = {
        {"nothing", [](const fs::path&) {}, {}},
        {"a new file", [](const fs::path& tree) { write(tree / "lib" / "new.txt", "new\n"); }, {"lib"}},
        {"an ignored file",
         [](const fs::path& tree) {
             write(tree / "nest" / ".git" / "info" / "exclude", "*.o\n");
             write(tree / "nest" / "build.o", "x\n");
         },
         {}},
        {"a changed file",
         [](const fs::path& tree) { write(tree / "nest" / "n.txt", "changed\n"); },
         {"nest"}},
        {"a deleted file", [](const fs::path& tree) { fs::remove(tree / "lib" / "a.txt"); }, {"lib"}},
        // Times alone: counted as a change, since no file is read.
        {"new times",
         [](const fs::path& tree) {
             fs::last_write_time(tree / "lib" / "a.txt",
                                 fs::file_time_type::clock::now() - std::chrono::hours(1));
         },
         {"lib"}},
    };
    for (const Inside& inside : cases) {
        SCOPED_TRACE(inside.name);
        inside.change(tree);
        EXPECT_EQ(Git::leftInSubmodules(worktree), inside.left);
        EXPECT_FALSE(exists(marker())) << inside.name;
        // Back as checked out, with the index's times matching again.
        for (const char* folder : {"lib", "nest"}) {
            git(tree / folder, {"-c", "filter.x.clean=cat", "reset", "-q", "--hard"});
            git(tree / folder, {"-c", "filter.x.clean=cat", "clean", "-q", "-fdx"});
        }
        fs::remove(tree / "nest" / ".git" / "info" / "exclude");
    }
}

} // namespace
} // namespace fb::test
