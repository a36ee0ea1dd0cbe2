#pragma once
// Helpers a command leaves behind outside its tree, for the tests that check they end with their owner.

#include "tests/Eventually.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fb::test {

/// A shell command that leaves two helpers that outlive it and leave its tree: one under nohup, one in a
/// session of its own. Each writes its pid into `pids`.
inline std::string detachesHelpers(const std::filesystem::path& pids) {
    std::string into = " echo $! >> '" + pids.string() + "')";
    return "(nohup sleep 300 >/dev/null 2>&1 &" + into + "; (setsid sleep 300 >/dev/null 2>&1 &" + into;
}

/// The helpers' pids once `count` of them are written into `pids`; fewer when they never are.
inline std::set<pid_t> helpersIn(const std::filesystem::path& pids, std::size_t count,
                                 std::chrono::milliseconds limit) {
    std::set<pid_t> found;
    eventually(
        [&] {
            found.clear();
            std::ifstream file(pids);
            for (pid_t pid = 0; file >> pid;)
                found.insert(pid);
            return found.size() == count;
        },
        limit, std::chrono::milliseconds(20));
    return found;
}

} // namespace fb::test
