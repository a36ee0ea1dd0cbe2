#pragma once
// Starting a program that outlives the app: an orphan in a session of its own, not a child to reap.

#include <filesystem>
#include <string>
#include <vector>

namespace fb {

/// Starts the program with the arguments, its standard input the null device and its output and errors
/// appended to `log` (created private, never through a link). Returns once the program has been executed;
/// throws HostError "<program>: <reason>" when it could not be, or "<log>: <reason>".
void launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& log);

} // namespace fb
