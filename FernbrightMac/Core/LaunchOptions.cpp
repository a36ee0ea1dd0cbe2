#include "LaunchOptions.hpp"

namespace fb {

namespace {

/// A path as given; a relative one is taken from the current directory.
std::filesystem::path absolute(const std::string& text) {
    std::error_code ignored;
    auto path = std::filesystem::absolute(text, ignored);
    return path.empty() ? std::filesystem::path(text) : path;
}

bool takesValue(const std::string& argument) {
    return argument == "--data" || argument == "--variant" || argument == "--snapshot" ||
           argument == "--language";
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
        if (!takesValue(argument)) continue;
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
    // The screenshot walk never reaches a background service, so it never touches the user's own engine:
    // a variant is ignored and the engine runs inside the app.
    if (options.snapshot) {
        options.variant.clear();
        options.embedded = true;
    }
    return options;
}

std::vector<std::filesystem::path> LaunchOptions::items(const std::vector<std::string>& arguments) {
    std::vector<std::filesystem::path> found;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (takesValue(arguments[i]))
            ++i;
        else if (!arguments[i].starts_with("--"))
            found.push_back(absolute(arguments[i]));
    }
    return found;
}

} // namespace fb
