// A branch that a killed start made before git removed its half-made worktree: taken over only when it
// holds nothing but that start's own work.

#include "GitFixture.hpp"

#include "FBGit/GitRepository.hpp"
#include "FBGit/GitWorktree.hpp"

#include <functional>

namespace fb::test {
namespace {

namespace fs = std::filesystem;
class GitLeftoverBranch : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        start = headOf(repo);
        first = commitOn("dep-a", "a.txt");
        second = commitOn("dep-b", "b.txt");
        merges = {{first, "Combine: First"}, {second, "Combine: Second"}};
    }
    /// A commit on a new branch from main that writes `file`.
    std::string commitOn(const std::string& branch, const std::string& file) {
        git(repo, {"checkout", "-q", "-b", branch, "main"});
        write(repo / file, branch + "\n");
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", branch});
        git(repo, {"checkout", "-q", "main"});
        return Git::resolve(branch, repo.string());
    }
    /// Makes `branch` at the start in a worktree of its own, runs `steps` there, then removes the worktree
    /// as git does with the one it was making when it is ended.
    void leave(const std::string& branch, const std::function<void(const fs::path&)>& steps) {
        fs::path place = root.path / "scratch";
        git(repo, {"worktree", "add", "-q", "-b", branch, place.string(), start});
        steps(place);
        git(repo, {"worktree", "remove", "--force", place.string()});
    }
    bool cleared(const std::string& branch) {
        return Git::clearLeftover(repo.string(), (root.path / "trees" / "x").string(), branch, start, merges);
    }

    fs::path repo;
    std::string start, first, second;
    std::vector<Git::StartMerge> merges;
};

TEST_F(GitLeftoverBranch, OnlyTheStartsOwnWorkIsTakenOver) {
    auto merge = [this](const std::string& commit, const std::string& message) {
        return [this, commit, message](const fs::path& place) {
            git(place, {"merge", "-q", "--no-ff", "-m", message, commit});
        };
    };
    auto both = [&](const std::vector<std::function<void(const fs::path&)>>& steps) {
        return [steps](const fs::path& place) {
            for (const auto& step : steps)
                step(place);
        };
    };
    auto commit = [this](const fs::path& place) {
        write(place / "mine.txt", "mine\n");
        git(place, {"add", "-A"});
        git(place, {"commit", "-q", "-m", "Mine"});
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> steps;
        bool takenOver;
    };
    const std::vector<Case> cases = {
        {"at-start", [](const fs::path&) {}, true},
        {"first-merge", merge(first, "Combine: First"), true},
        {"both-merges", both({merge(first, "Combine: First"), merge(second, "Combine: Second")}), true},
        {"merges-out-of-order", merge(second, "Combine: Second"), false},
        {"other-message", merge(first, "Merge it"), false},
        {"own-commit", commit, false},
        {"merges-then-own-commit", both({merge(first, "Combine: First"), commit}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string branch = "fern/" + c.name;
        leave(branch, c.steps);
        std::string before = Git::resolve(branch, repo.string());
        EXPECT_EQ(cleared(branch), c.takenOver);
        EXPECT_EQ(Git::branchExists(branch, repo.string()), !c.takenOver);
        if (!c.takenOver) {
            EXPECT_EQ(Git::resolve(branch, repo.string()), before);
        }
    }

    // Made before the base moved on, the branch holds nothing the new start lacks; one checked out in a
    // worktree of the user's is left alone.
    git(repo, {"branch", "fern/older", "main~0"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", "later"});
    start = headOf(repo);
    EXPECT_TRUE(cleared("fern/older"));
    git(repo, {"worktree", "add", "-q", "-b", "fern/checked-out", (root.path / "users").string(), start});
    EXPECT_FALSE(cleared("fern/checked-out"));
    EXPECT_TRUE(Git::branchExists("fern/checked-out", repo.string()));
    EXPECT_TRUE(cleared("fern/never-made"));

    // A worktree at the start's own path is taken over only as long as its branch holds the start's work.
    fs::path own = root.path / "trees" / "x";
    git(repo, {"worktree", "add", "-q", "-b", "fern/own", own.string(), start});
    EXPECT_TRUE(Git::clearLeftover(repo.string(), own.string(), "fern/own", start, merges));
    EXPECT_FALSE(exists(own));
    git(repo, {"worktree", "add", "-q", "-b", "fern/own", own.string(), start});
    commit(own);
    EXPECT_FALSE(Git::clearLeftover(repo.string(), own.string(), "fern/own", start, merges));
    EXPECT_TRUE(exists(own / "mine.txt"));
}

TEST_F(GitLeftoverBranch, AMergesMessageIsReadAsWrittenWhateverTheLogEncoding) {
    write(root.path / "home" / ".gitconfig", "[i18n]\n\tlogOutputEncoding = ISO-8859-1\n");
    merges = {{first, "Combine: Café"}};
    leave("fern/accent", [this](const fs::path& place) {
        git(place, {"merge", "-q", "--no-ff", "-m", "Combine: Café", first});
    });
    EXPECT_TRUE(cleared("fern/accent"));
}

} // namespace
} // namespace fb::test
