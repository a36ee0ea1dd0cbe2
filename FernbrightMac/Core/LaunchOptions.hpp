#pragma once
// The app's command line, parsed once at start and kept unchanged by the model.

#include "Language.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct LaunchOptions {
    bool embedded = false;
    std::optional<std::filesystem::path> data;
    std::string variant;
    std::optional<std::filesystem::path> snapshot;
    bool quiet = false;
    std::optional<AppLanguage> language;

    /// Reads the arguments after the program path; never fails: other arguments are skipped.
    static LaunchOptions parse(const std::vector<std::string>& arguments);
    /// The arguments that are neither options nor their values, as absolute paths: what the app is asked to
    /// open.
    static std::vector<std::filesystem::path> items(const std::vector<std::string>& arguments);

    bool operator==(const LaunchOptions&) const = default;
};

} // namespace fb
