/*
 * Finds which of a few known editors can be started from a PATH value, and caches the answer.
 * installedEditors tries each editor's program names through findProgram, while Editors::found
 * reads PATH at every call and repeats the lookup only when the value differs.
 */
#include "Editors.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace fb {

namespace {

struct KnownEditor {
    std::string_view name;
    // Tried in this order, and the first one found wins; an empty name is an unused slot.
    std::array<std::string_view, 2> programs;
};

// Xcode has no Linux build.
constexpr std::array<KnownEditor, 4> known{{
    {"VS Code", {"code", ""}},
    {"Cursor", {"cursor", ""}},
    {"Zed", {"zed", "zeditor"}},
    {"Sublime Text", {"subl", ""}},
}};

std::string findProgram(std::string_view program, const std::string& searchPath) {
    std::string_view rest = searchPath;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // Empty entries are skipped rather than read as the current folder: "/a::/b" searches /a,
        // then /b.
        if (folder.empty()) continue;
        auto candidate = std::filesystem::path(folder) / program;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

} // namespace

std::vector<Editor> installedEditors(const std::string& searchPath) {
    std::vector<Editor> found;
    for (const auto& editor : known)
        for (auto program : editor.programs) {
            if (program.empty()) continue;
            if (auto path = findProgram(program, searchPath); !path.empty()) {
                found.push_back({std::string(editor.name), path});
                break;
            }
        }
    return found;
}

Editors::Editors(SearchPath searchPath, Lookup lookup)
    : searchPath_(std::move(searchPath)), lookup_(std::move(lookup)) {}

const std::vector<Editor>& Editors::found() {
    auto path = searchPath_();
    // path_ starts without a value, so the first call looks up even when PATH is empty.
    if (path != path_) {
        found_ = lookup_(path);
        // Stored after the lookup, so one that throws is tried again at the next call.
        path_ = std::move(path);
    }
    return found_;
}

std::string Editors::environmentPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

} // namespace fb
