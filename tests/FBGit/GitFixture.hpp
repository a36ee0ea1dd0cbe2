#pragma once
// Real repositories in a temporary folder, with HOME, the XDG folders and TMPDIR moved inside it.

#include "FBCore/Subprocess.hpp"
#include "FBCore/WireDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "tests/ScopedVariable.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fb {
void PrintTo(const FileDiff& file, std::ostream* out);
}

namespace fb::test {

class GitFixture : public ::testing::Test {
protected:
    void SetUp() override;

    /// Runs git with the test's own identity, failing the test when git fails; gives stdout untrimmed.
    /// `seconds` bounds liveness only: a loaded machine must meet it.
    std::string git(const std::filesystem::path& dir, std::vector<std::string> arguments,
                    const Environment& extra = {}, double seconds = 60);
    /// A new repository with one commit holding "README" (branch "main").
    std::filesystem::path makeRepo(const std::string& name);
    /// Stages everything and commits it; the commit's id.
    std::string commitAll(const std::filesystem::path& dir, const std::string& message,
                          const std::string& date = "2026-01-01T00:00:00Z");
    std::string headOf(const std::filesystem::path& dir);
    /// A task's worktree of `repo` made as the engine makes one: trees/task on branch "fern/task" from
    /// `base`.
    Worktree addTaskWorktree(const std::filesystem::path& repo, const std::string& base);

    static void write(const std::filesystem::path& file, const std::string& text);
    static std::string read(const std::filesystem::path& file);
    static bool exists(const std::filesystem::path& path);

    TempFolder root;
    std::filesystem::path temp = root.path / "tmp"; ///< TMPDIR of the test

private:
    ScopedVariable tmpdir{"TMPDIR", temp.string()};
};

} // namespace fb::test
