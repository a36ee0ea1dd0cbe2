#include "LaunchOptions.hpp"

namespace fb {

namespace {

/// A path as given; a relative one is taken from the current directory.
std::filesystem::path absolute(const std::string& text) {
    std::error_code ignored;
    auto path = std::filesystem::absolute(text, ignored);
    return path.empty() ? std::filesystem::path(text) : path;
}

} // namespace

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument == "--embedded") {
            options.embedded = true;
            continue;
        }
        if (argument == "--quiet") {
            options.quiet = true;
            continue;
        }
        const bool valued = argument == "--data" || argument == "--variant" || argument == "--snapshot" ||
                            argument == "--language";
        if (!valued) continue;
        // A value option at the end has no value: it empties its field.
        const std::optional<std::string> value =
            i + 1 < arguments.size() ? std::optional(arguments[++i]) : std::nullopt;
        if (argument == "--data")
            options.data = value ? std::optional(absolute(*value)) : std::nullopt;
        else if (argument == "--snapshot")
            options.snapshot = value ? std::optional(absolute(*value)) : std::nullopt;
        else if (argument == "--variant")
            options.variant = value.value_or("");
        else
            options.language = value ? languageFromCode(*value) : std::nullopt;
    }
    if (options.snapshot && options.variant.empty()) options.embedded = true;
    return options;
}

} // namespace fb
