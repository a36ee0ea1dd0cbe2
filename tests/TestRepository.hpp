#pragma once
// Git for tests: git run as the tests' author, what it prints, and a repository on branch main with one
// commit of a README.

#include "FBCore/Subprocess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fb::support {

/// Runs git in `dir` as the tests' author; a failure fails the test.
inline void git(const std::filesystem::path& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
    auto out = Subprocess::run("/usr/bin/git", arguments, dir.string(), std::nullopt, std::nullopt, 60);
    ASSERT_EQ(out.status, 0) << out.errorText();
}

/// What git prints in `dir`, less its closing line breaks.
inline std::string gitText(const std::filesystem::path& dir, const std::vector<std::string>& arguments) {
    std::string text =
        Subprocess::run("/usr/bin/git", arguments, dir.string(), std::nullopt, std::nullopt, 30).text();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

/// Makes `root`/`name` and commits its README; the repository's path.
inline std::filesystem::path makeRepository(const std::filesystem::path& root,
                                            const std::string& name = "repo") {
    std::filesystem::path repo = root / name;
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    std::ofstream(repo / "README") << "hello\n";
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "first"});
    return repo;
}

} // namespace fb::support
