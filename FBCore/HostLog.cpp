/*
 * Joins prefix, message and newline before writing; a failed write is ignored.
 */
#include "HostLog.hpp"

#include <unistd.h>

namespace fb {

void hostLog(const std::string& message) {
    const std::string line = "[host] " + message + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

} // namespace fb
