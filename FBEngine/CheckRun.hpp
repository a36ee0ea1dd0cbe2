#pragma once
// A run of the project's check command: where it writes its whole output, and how its outcome reads.

#include "FBCore/ShellJob.hpp"
#include "FBCore/Values.hpp"
#include "FBCore/Verification.hpp"

#include <filesystem>
#include <string>

namespace fb {

/// "logs/<name>-<seconds>.log" in the data directory; a second run within the same second gets "-2", "-3", …
/// so that it never replaces the log of the first.
std::string checkLogPath(const std::filesystem::path& directory, const std::string& name, Date now);
/// Cancelled, else timed out, else failed unless the exit status is 0.
VerificationState judged(const ShellJob::Outcome& outcome);

} // namespace fb
