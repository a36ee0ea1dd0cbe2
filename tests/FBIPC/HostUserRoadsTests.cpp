// The real FernbrightHost starting the user's first task in ordinary repositories whose checkout reaches a
// remote: a blobless partial clone, whose checkout fetches the blobs it lacks, and a post-checkout hook that
// fetches. Where git checks out only the user's own commit (a branch of theirs, a remote-tracking branch,
// the checkout's detached HEAD) it runs as the user's git does; a task starting from an agent's result
// still starts no transport and runs no hook.

#include "HostProgramFixture.hpp"

#include <gmock/gmock.h>

namespace fb {
namespace {

namespace fs = std::filesystem;
using support::git;
using support::gitText;

std::string contentOf(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct UserRoad {
    const char* name;
    /// A blobless partial clone, else a whole one.
    bool partial;
    /// The task's base: a ref, or "" for the checkout's HEAD (detached at a commit of the user's own).
    const char* base;
};

void PrintTo(const UserRoad& road, std::ostream* out) {
    *out << road.name;
}

/// An upstream repository with a branch `feature` beside main, cloned as the user's repository, whose
/// remote logs every transport started to it (its upload-pack) and whose post-checkout hook fetches.
class UserRoadTest : public test::HostProgramFixture, public ::testing::WithParamInterface<UserRoad> {
protected:
    void SetUp() override {
        HostProgramFixture::SetUp();
        fs::path upstream = support::makeRepository(root.path, "upstream");
        git(upstream, {"config", "uploadpack.allowFilter", "true"});
        git(upstream, {"checkout", "-q", "-b", "feature"});
        std::ofstream(upstream / "feature.txt") << "feature content\n";
        git(upstream, {"add", "-A"});
        git(upstream, {"commit", "-q", "-m", "feature"});
        git(upstream, {"checkout", "-q", "main"});

        fs::path uploadPack = root.path / "logged-upload-pack";
        std::ofstream(uploadPack) << "#!/bin/sh\necho started >> " << transports
                                  << "\nexec git-upload-pack \"$@\"\n";
        fs::permissions(uploadPack, fs::perms(0755));
        std::vector<std::string> clone = {"clone", "-q", "-u", uploadPack.string()};
        if (GetParam().partial) clone.emplace_back("--filter=blob:none");
        clone.insert(clone.end(), {"file://" + upstream.string(), "repo"});
        git(root.path, clone);
        repo = root.path / "repo";
        git(repo, {"config", "remote.origin.uploadpack", uploadPack.string()});
        git(repo, {"branch", "feature", "origin/feature"});
        if (GetParam().partial) {
            EXPECT_THAT(gitText(repo, {"rev-list", "--objects", "--missing=print", "origin/feature"}),
                        ::testing::HasSubstr("?"))
                << "the clone holds every blob of feature";
        }
        if (std::string(GetParam().base).empty()) {
            // The user's own commit, which only the checkout's HEAD holds.
            git(repo, {"checkout", "-q", "--detach"});
            std::ofstream(repo / "detached.txt") << "the user's own\n";
            git(repo, {"add", "-A"});
            git(repo, {"commit", "-q", "-m", "detached"});
        }

        fs::path hook = repo / ".git" / "hooks" / "post-checkout";
        std::ofstream(hook) << "#!/bin/sh\ngit fetch -q origin || exit 1\necho \"fetched in $PWD\" >> "
                            << hookLog << "\n";
        fs::permissions(hook, fs::perms(0755));
        fs::remove(transports);

        launch();
        firstSync();
        project = addProject(repo);
    }

    std::size_t transportsStarted() {
        std::string log = contentOf(transports);
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    fs::path repo;
    fs::path transports = root.path / "transports";
    fs::path hookLog = root.path / "hook-log";
    UUID project;
};

TEST_P(UserRoadTest, TheUsersFirstTaskStartsAsTheUsersGitChecksOutAndAnAgentsResultStartsNoTransport) {
    const std::string base = GetParam().base;
    TaskRecord first = reviewed(createTask(project, "First\n@write a.txt=alpha\n@say Done.", base));
    ASSERT_FALSE(first.worktree.empty()) << first.note;
    EXPECT_EQ(contentOf(fs::path(first.worktree) / (base.empty() ? "detached.txt" : "feature.txt")),
              base.empty() ? "the user's own\n" : "feature content\n");
    EXPECT_THAT(contentOf(hookLog), ::testing::HasSubstr("fetched in " + first.worktree + "\n"))
        << "the user's own hook runs and fetches for the user's first task";

    // A start from the first task's result: no hook, no transport.
    std::size_t before = transportsStarted();
    std::string hooksBefore = contentOf(hookLog);
    TaskRecord after = reviewed(createTask(project, "After\n@write b.txt=bravo\n@say Done.", "", {first.id}));
    ASSERT_FALSE(after.worktree.empty()) << after.note;
    EXPECT_EQ(contentOf(fs::path(after.worktree) / "a.txt"), "alpha\n");
    EXPECT_EQ(contentOf(hookLog), hooksBefore) << "the hook ran where an agent's result was checked out";
    EXPECT_EQ(transportsStarted(), before) << "a transport started where an agent's result was checked out";
    EXPECT_EQ(terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, UserRoadTest,
    ::testing::Values(UserRoad{"PartialCloneBranch", true, "feature"},
                      UserRoad{"PartialCloneRemoteTrackingBranch", true, "origin/feature"},
                      UserRoad{"PartialCloneDetachedHead", true, ""},
                      UserRoad{"WholeCloneBranch", false, "feature"},
                      UserRoad{"WholeCloneRemoteTrackingBranch", false, "origin/feature"},
                      UserRoad{"WholeCloneDetachedHead", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fb
