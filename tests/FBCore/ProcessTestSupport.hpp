#pragma once
// Reading files for the tests that start real child processes, and waiting for them; their folders are
// TempFolders.

#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <fstream>
#include <string>

namespace fb::test {

inline std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace fb::test
