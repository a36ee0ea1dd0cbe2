/*
 * Prints a failed check's place and condition to stderr, then aborts the process.
 */
#include "Assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace fb {

void assertionFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::abort();
}

} // namespace fb
