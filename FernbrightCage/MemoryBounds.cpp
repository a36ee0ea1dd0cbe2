#include "FernbrightCage/MemoryBounds.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/sysinfo.h>

namespace fb {

namespace {

constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;
constexpr std::uint64_t budgetCap = std::uint64_t(2) << 30;

} // namespace

MemoryBounds MemoryBounds::forMemory(std::uint64_t memory) {
    // Several sandboxes live at once (the tasks' agents, a Mine group's seats, caged checks): an eighth each
    // leaves most of the memory to the rest of the machine even with a few of them full.
    std::uint64_t budget = std::min(memory / 8, budgetCap);
    return {budget / 2, budget / 4, budget / 8, budget / 16, budget / 32, mebibyte};
}

std::uint64_t MemoryBounds::machineMemory() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) throw std::system_error(errno, std::system_category(), "sysinfo");
    return std::uint64_t(info.totalram) * info.mem_unit;
}

} // namespace fb
