// fernbright-init: the first process of a child's process-id namespace once the child's program runs, as
// `fernbright-init <program's id> <status descriptor, or -1>`. The service's copy of itself that set the
// namespace up execs it, so that the namespace holds none of the service's memory while the program runs;
// it keeps that copy's children, signals and descriptors. It links no library: it only waits.

#include "FBCore/NamespaceInit.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

/// The whole text as a number from `least` up; none where it is not one.
std::optional<int> number(const char* text, long least) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < least || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    auto program = argc == 3 ? number(argv[1], 1) : std::nullopt;
    auto status = argc == 3 ? number(argv[2], -1) : std::nullopt;
    if (!program || !status) {
        std::fputs("fernbright-init is started by the service, as the first process of a namespace.\n",
                   stderr);
        return 2;
    }
    fb::waitAsInit(*program, *status);
}
