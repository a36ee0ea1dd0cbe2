// A task's worktree holding a submodule the agent checked out and repositories it made and recorded, each
// with a program of its own to run (the agent's settings and attributes): a clean filter over a tracked
// file whose times changed, a file-system monitor, and a partial clone whose promisor remote runs a script
// through ext:: (with protocol.ext.allow=always) to fetch an ignore file its index holds. The engine's gits
// never start a git inside them, so nothing planted runs, and what is left inside them is still named.

#include "GitFixture.hpp"

#include "FBGit/GitDiff.hpp"
#include "FBGit/GitMerge.hpp"
#include "FBGit/GitRepository.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBGit/GitSubmodules.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class GitSubmoduleFilter : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        fs::create_directories(ran);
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
        makePartialClone(tree / "part");
        git(tree, {"add", "--", "part"});
        // Last, the programs in each one's own settings.
        for (const char* inside : {"lib", "nest"})
            git(tree / inside,
                {"config", "filter.x.clean",
                 "sh -c 'touch " + (ran / (std::string(inside) + "-filter")).string() + "; cat'"});
        write(root.path / "monitor", "#!/bin/sh\ntouch " + (ran / "nest-monitor").string() + "\nexit 1\n");
        fs::permissions(root.path / "monitor", fs::perms::owner_all);
        git(tree / "nest", {"config", "core.fsmonitor", (root.path / "monitor").string()});
    }

    /// A repository with one empty commit whose index holds an ignore file, skipped in the worktree, whose
    /// blob is missing: git reading the ignore rules there fetches it from the promisor remote, a script.
    void makePartialClone(const fs::path& folder) {
        git(folder.parent_path(), {"init", "-q", folder.filename().string()});
        git(folder, {"commit", "-q", "--allow-empty", "-m", "empty"});
        write(folder / ".gitignore", "*.o\n");
        git(folder, {"add", ".gitignore"});
        git(folder, {"update-index", "--skip-worktree", ".gitignore"});
        std::string blob = git(folder, {"rev-parse", ":.gitignore"}).substr(0, 40);
        fs::remove(folder / ".git" / "objects" / blob.substr(0, 2) / blob.substr(2));
        fs::remove(folder / ".gitignore");
        fs::path script = folder / ".git" / "x.sh";
        write(script, "#!/bin/sh\ntouch " + (ran / (folder.filename().string() + "-promisor")).string() +
                          "\nexit 1\n");
        fs::permissions(script, fs::perms::owner_all);
        for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"remote.origin.url", "ext::sh " + script.string()},
                 {"remote.origin.promisor", "true"},
                 {"extensions.partialClone", "origin"},
                 {"core.repositoryFormatVersion", "1"},
                 {"protocol.ext.allow", "always"}})
            git(folder, {"config", key, value});
    }

    /// What the test's own git gives where the agent's settings would run a program.
    static std::vector<std::string> unplanted(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-c", "filter.x.clean=cat", "-c", "core.fsmonitor=false"});
        return arguments;
    }

    /// A commit like `from` with the submodule at `path` moved to the (missing) commit `id`.
    std::string moved(const std::string& from, const std::string& path, const std::string& id) {
        Environment index{{"GIT_INDEX_FILE", (temp / "moved-index").string()}};
        git(repo, {"read-tree", from}, index);
        git(repo, {"update-index", "--cacheinfo", "160000," + id + "," + path}, index);
        std::string tree = git(repo, {"write-tree"}, index);
        return git(repo, {"commit-tree", "-p", from, "-m", "moved", tree.substr(0, tree.size() - 1)})
            .substr(0, 40);
    }

    /// The planted programs that ran, each "<repository>-<program>".
    std::vector<std::string> ranPrograms() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(ran))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void forgetRuns() const {
        for (const auto& entry : fs::directory_iterator(ran))
            fs::remove(entry.path());
    }

    /// Where each planted program leaves its mark.
    fs::path ran = root.path / "ran";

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

TEST_F(GitSubmoduleFilter, NoGitOfTheEngineRunsWhatASubmoduleOrNestedRepositoryPlanted) {
    std::string saved;
    // A new file in the partial clone, which git would find only after reading its ignore rules.
    write(tree / "part" / "left.txt", "left\n");
    const std::vector<EntryPoint> entryPoints = {
        {"live diff", [&] { EXPECT_THAT(livePaths(), ElementsAre(".gitmodules", "lib", "nest", "part")); }},
        {"changed files",
         [&] {
             EXPECT_THAT(Git::changed(worktree, base, 10), ElementsAre(".gitmodules", "lib", "nest", "part"));
         }},
        {"has changes", [&] { EXPECT_TRUE(Git::hasChanges(Git::enter(worktree))); }},
        {"is dirty", [&] { EXPECT_TRUE(Git::isDirty(Git::enter(worktree))); }},
        {"left in submodules",
         [&] { EXPECT_THAT(Git::leftInSubmodules(worktree), ElementsAre("lib", "nest", "part")); }},
        {"unresolved", [&] { EXPECT_THAT(Git::unresolved(worktree), IsEmpty()); }},
        {"snapshot",
         [&] {
             saved = Git::snapshot(worktree, "Save");
             EXPECT_EQ(git(repo, {"rev-parse", saved + ":lib"}), headOf(tree / "lib") + "\n");
             EXPECT_EQ(git(repo, {"rev-parse", saved + ":nest"}), headOf(tree / "nest") + "\n");
             EXPECT_EQ(git(repo, {"rev-parse", saved + ":part"}), headOf(tree / "part") + "\n");
         }},
        {"review diff",
         [&] {
             EXPECT_EQ(Git::diff(repo.string(), base, saved, 300, 160000, 2400000).size(), 4u);
             EXPECT_EQ(Git::stat(repo.string(), base, saved).files, 4);
         }},
        {"saved worktree is clean", [&] { EXPECT_FALSE(Git::hasChanges(Git::enter(worktree))); }},
        // All now unchanged in HEAD, where the live diff's index starts from.
        {"live diff after the save",
         [&] { EXPECT_THAT(livePaths(), ElementsAre(".gitmodules", "lib", "nest", "part")); }},
        // Both sides moved the partial clone to commits it lacks: git's merge of a submodule looks for
        // them there, and its promisor would fetch them.
        {"merge",
         [&] {
             git(tree, {"reset", "-q", moved(saved, "part", std::string(40, '1'))});
             MergeOutcome outcome = Git::merge(worktree, moved(saved, "part", std::string(40, '2')), "Merge");
             auto* conflict = std::get_if<MergeOutcome::conflict>(&outcome.value);
             ASSERT_TRUE(conflict);
             EXPECT_THAT(conflict->files, ElementsAre("part"));
         }},
        {"undo an unfinished merge", [&] { Git::undoUnfinishedMerge(worktree); }},
        {"rewind", [&] { Git::rewind(worktree, saved); }},
    };
    for (const EntryPoint& entry : entryPoints) {
        SCOPED_TRACE(entry.name);
        touchInside();
        entry.run();
        EXPECT_THAT(ranPrograms(), IsEmpty()) << entry.name << " ran programs planted there";
        forgetRuns();
    }

    // The plants are real: git asked for what is inside runs each.
    for (const char* inside : {"lib", "nest", "part"}) {
        SCOPED_TRACE(inside);
        touchInside();
        Subprocess::run(Git::binary(), {"ls-files", "--others", "--exclude-standard"},
                        (tree / inside).string(), Subprocess::baseEnvironment(), std::nullopt, 60);
        if (std::string(inside) == "lib") git(tree / inside, {"add", "a.txt"});
        EXPECT_THAT(ranPrograms(), Not(IsEmpty()));
        forgetRuns();
    }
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
        {"a new file in the partial clone",
         [](const fs::path& tree) { write(tree / "part" / "new.txt", "n\n"); },
         {"part"}},
        // Names are bytes: one that is not UTF-8 is found as it is.
        {"a committed file with a Latin-1 name",
         [this](const fs::path& tree) {
             write(tree / "nest" / "lat\xe9.txt", "latin\n");
             git(tree / "nest", unplanted({"add", "--", "lat\xe9.txt"}));
             git(tree / "nest", unplanted({"commit", "-q", "-m", "latin"}));
         },
         {}},
        {"a changed file with a Latin-1 name",
         [](const fs::path& tree) { write(tree / "nest" / "lat\xe9.txt", "changed\n"); },
         {"nest"}},
    };
    for (const Inside& inside : cases) {
        SCOPED_TRACE(inside.name);
        inside.change(tree);
        EXPECT_EQ(Git::leftInSubmodules(worktree), inside.left);
        EXPECT_THAT(ranPrograms(), IsEmpty()) << inside.name;
        // Back as checked out, with the index's times matching again.
        for (const char* folder : {"lib", "nest"}) {
            git(tree / folder, unplanted({"reset", "-q", "--hard"}));
            git(tree / folder, unplanted({"clean", "-q", "-fdx"}));
        }
        fs::remove(tree / "nest" / ".git" / "info" / "exclude");
        fs::remove(tree / "part" / "new.txt");
    }
}

TEST_F(GitSubmoduleFilter, TheUsersInitSettingsDoNotShapeTheRepositoryThatListsWhatIsLeftInside) {
    // The listing's own repository is made by git init, which reads the user's init settings.
    const fs::path templates = root.path / "templates";
    write(templates / "info" / "exclude", "*\n");
    write(templates / "hooks" / "post-index-change",
          "#!/bin/sh\ntouch " + (ran / "template-hook").string() + "\n");
    fs::permissions(templates / "hooks" / "post-index-change", fs::perms::owner_all);
    const std::vector<std::pair<const char*, std::string>> settings = {
        {"a branch name git refuses", "[init]\n\tdefaultBranch = a..b\n"},
        {"a template folder that ignores every file and has a hook",
         "[init]\n\ttemplateDir = " + templates.string() + "\n"},
    };
    for (const auto& [name, gitconfig] : settings) {
        SCOPED_TRACE(name);
        write(root.path / "home" / ".gitconfig", gitconfig);
        EXPECT_THAT(Git::leftInSubmodules(worktree), IsEmpty());
        write(tree / "lib" / "new.txt", "new\n");
        EXPECT_EQ(Git::leftInSubmodules(worktree), std::vector<std::string>{"lib"});
        fs::remove(tree / "lib" / "new.txt");
        EXPECT_THAT(ranPrograms(), IsEmpty());
    }
}

} // namespace
} // namespace fb::test
