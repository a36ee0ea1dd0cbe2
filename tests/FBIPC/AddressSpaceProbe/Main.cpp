// A program a repository's hook runs that needs 1.5 GB of address space, as Node with a large heap or
// Java does: it maps that much and ends, and fails as they do when it cannot.

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main() {
    constexpr std::size_t size = std::size_t(1536) << 20;
    void* map =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "address-space-probe: could not map 1.5 GB: %s\n", std::strerror(errno));
        return 1;
    }
    ::munmap(map, size);
    return 0;
}
