// The real FernbrightHost with two projects: one task's files that git compares for minutes hold up no
// other project's review.

#include "HostProgramFixture.hpp"
#include "tests/DrawnLines.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Whether a git compares files in `repo` now: a process whose folder it is and whose first arguments
/// are git's diff.
bool comparesIn(const fs::path& repo) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "cwd", error) != repo || error) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arguments(std::istreambuf_iterator<char>(in), {});
        if (arguments.find(std::string("\0diff\0", 6)) != std::string::npos) return true;
    }
    return false;
}

using HostGitLanes = test::HostProgramFixture;

TEST_F(HostGitLanes, AnotherProjectsReviewAnswersWhileOneTasksSlowCountRuns) {
    // A project whose task regenerates two data files (600,000 lines drawn from six): git's diff of each
    // takes many times the review's whole budget.
    fs::path slowRepo = support::makeRepository(root.path, "slow");
    fs::path regenerated = root.path / "regenerated";
    fs::create_directories(regenerated);
    for (std::uint32_t i = 1; i <= 2; ++i) {
        std::string name = "data-" + std::to_string(i) + ".jsonl";
        std::ofstream(slowRepo / name, std::ios::binary) << test::drawnLines(600'000, i);
        std::ofstream(regenerated / name, std::ios::binary) << test::drawnLines(600'000, 100 + i);
    }
    support::git(slowRepo, {"add", "-A"});
    support::git(slowRepo, {"commit", "-q", "-m", "data"});
    fs::path quickRepo = support::makeRepository(root.path, "quick");

    launch();
    firstSync();
    UUID slowTask = createTask(addProject(slowRepo), "@run cp " + (regenerated / "data-1.jsonl").string() +
                                                         " " + (regenerated / "data-2.jsonl").string() +
                                                         " .\n@say Regenerated.");
    UUID quickTask = createTask(addProject(quickRepo), "@write note.txt=Hello\n@say Done.");
    TaskRecord slow = reviewed(slowTask);
    ASSERT_TRUE(slow.result.has_value());
    EXPECT_EQ(slow.result->uncounted, 2) << "the data files were counted: git compared them quickly";
    reviewed(quickTask);

    // The slow review on a connection of its own, from the moment its git compares the data files.
    XPCHost other(io.io.get_executor(), LocalService("it"), {300s, LocalService::team()});
    auto slowReview = asio::co_spawn(io.io, other.send(Request{Request::diff{slowTask}}), asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return comparesIn(slowRepo); }, 120s, 10ms))
        << "the slow review never compared its files";
    std::optional<DiffReply> quick = review(quickTask);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->files.size(), 1u);
    // Answered while the slow review's git still runs: it did not wait on it.
    EXPECT_TRUE(comparesIn(slowRepo));
    EXPECT_EQ(slowReview.wait_for(0s), std::future_status::timeout);
    Response answered = slowReview.get();
    ASSERT_TRUE(std::holds_alternative<Response::diff>(answered.value));
    EXPECT_EQ(std::get<Response::diff>(answered.value)._0.files.size(), 2u);
}

} // namespace
} // namespace fb
