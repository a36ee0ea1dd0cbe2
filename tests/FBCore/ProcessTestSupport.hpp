#pragma once
// Waiting and reading files for the tests that start real child processes; their folders are TempFolders.

#include "tests/TempFolder.hpp"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace fb::test {

/// Waits (up to 10 seconds) until `ready` holds; false when it never did.
template <class F> bool eventually(F ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace fb::test
