/*
 * Builds the repositories the tests work on by running the real git, each call with an identity
 * and settings that do not depend on the machine's user. SetUp must run before the helpers that
 * start git, since it moves the home and cache folders inside the temporary root. A failure of git
 * is recorded as a test failure, and the helper still returns what git printed.
 */
#include "GitFixture.hpp"

#include "FBGit/GitRunner.hpp"
#include "FBGit/GitWorktree.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fb {
// Googletest finds this through the type's own namespace and prints a failed comparison as JSON.
void PrintTo(const FileDiff& file, std::ostream* out) {
    *out << toJsonText(file, DateChannel::wire);
}
} // namespace fb

namespace fb::test {

namespace fs = std::filesystem;

void GitFixture::SetUp() {
    isolateHome(root.path);
    for (const char* folder : {"config", "share", "cache", "tmp"})
        fs::create_directory(root.path / folder);
    setenv("XDG_CACHE_HOME", (root.path / "cache").c_str(), 1);
}

std::string GitFixture::git(const fs::path& dir, std::vector<std::string> arguments, const Environment& extra,
                            double seconds) {
    // The process's environment is copied at each call, so a variable set during a test reaches
    // git, and extra then wins over it.
    Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra)
        environment[name] = value;
    // Options given with -c must come before the subcommand. These eight arguments put it at index
    // 8, where the failure message below reads it.
    arguments.insert(arguments.begin(), {"-c", "user.name=Tester", "-c", "user.email=tester@example.com",
                                         "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"});
    ProcessOutput output =
        Subprocess::run(Git::binary(), arguments, dir.string(), environment, std::nullopt, seconds);
    EXPECT_TRUE(output.ok()) << "git " << arguments[8] << ": " << output.errorText();
    return output.text();
}

fs::path GitFixture::makeRepo(const std::string& name) {
    fs::path dir = root.path / name;
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    write(dir / "README", "hello\n");
    commitAll(dir, "first");
    return dir;
}

std::string GitFixture::commitAll(const fs::path& dir, const std::string& message, const std::string& date) {
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "--allow-empty", "-m", message},
        {{"GIT_COMMITTER_DATE", date}, {"GIT_AUTHOR_DATE", date}});
    return headOf(dir);
}

std::string GitFixture::headOf(const fs::path& dir) {
    std::string id = git(dir, {"rev-parse", "HEAD"});
    return id.substr(0, id.find('\n'));
}

Worktree GitFixture::addTaskWorktree(const fs::path& repo, const std::string& base) {
    Worktree worktree{repo.string(), (root.path / "trees" / "task").string(), "fern/task"};
    Git::addWorktree(worktree.repo, worktree.path, worktree.branch, base);
    return worktree;
}

void GitFixture::write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string GitFixture::read(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

bool GitFixture::exists(const fs::path& path) {
    std::error_code ignored;
    // The link itself is looked at, so one that points nowhere still counts as existing.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

} // namespace fb::test
