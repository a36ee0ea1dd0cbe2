#pragma once
// The sizes of the sandbox's memory-backed folders. Their pages belong to no process: without swap nothing
// frees them while the sandbox lives, and when memory runs out the kernel ends another program (the service,
// the user's), never the agent. So each one refuses writes ("No space left on device") at a size of its
// own, and one sandbox's together stay within a budget well below the machine's memory.

#include <cstdint>

namespace fb {

/// Shares of one sandbox's budget: an eighth of the machine's memory, at most 2 GiB.
struct MemoryBounds {
    std::uint64_t tmp;       ///< /tmp: half the budget
    std::uint64_t objects;   ///< the session's new Git objects: a quarter
    std::uint64_t gitFolder; ///< the session's Git folder, beyond twice what is copied into it: an eighth
    std::uint64_t own;       ///< an agent's own folder kept for the session only: a sixteenth
    std::uint64_t shm;       ///< /dev/shm, the one writable place of /dev: a thirty-second
    std::uint64_t hidden;    ///< each hidden folder, which holds only the points deeper mounts need: 1 MiB

    static MemoryBounds forMemory(std::uint64_t memory);
    /// The machine's memory (MemTotal).
    static std::uint64_t machineMemory();
};

} // namespace fb
