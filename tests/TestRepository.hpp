#pragma once
// A Git repository on branch main with one commit of a README.

#include "FBCore/Subprocess.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fb::support {

/// Makes `root`/repo and commits its README; the repository's path.
inline std::filesystem::path makeRepository(const std::filesystem::path& root) {
    std::filesystem::path repo = root / "repo";
    std::filesystem::create_directory(repo);
    std::ofstream(repo / "README") << "hello\n";
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"init", "-q", "-b", "main"},
          {"add", "-A"},
          {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "first"}}) {
        auto out = Subprocess::run("/usr/bin/git", arguments, repo.string(), std::nullopt, std::nullopt, 60);
        EXPECT_EQ(out.status, 0) << out.errorText();
    }
    return repo;
}

} // namespace fb::support
