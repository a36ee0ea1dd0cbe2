/*
 * Turns an agent's tool calls into the texts and events a timeline shows. For edits, field reads
 * the old and new strings, marked prefixes their lines, editHunks gathers the hunks and diffText
 * makes one bounded text of them. The list from roots is what relative strips from paths. A
 * described ToolCall then yields its opening event through announcement and, if still open at the
 * end, its closing one through leftover, both choosing by role. Nothing is remembered between
 * calls.
 */
#include "ToolText.hpp"

#include "TextLines.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <stdlib.h>

#include <filesystem>
#include <memory>

namespace fb::ToolText {

std::vector<std::string> roots(const std::string& directory) {
    std::vector<std::string> list{directory};
    // realpath allocates its result with malloc, hence free as the deleter. The second spelling
    // matters when the directory lies behind a symbolic link and a path arrives in resolved form.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(directory.c_str(), nullptr), &::free);
    if (real) list.emplace_back(real.get());
    return list;
}

std::string relative(const std::vector<std::string>& roots, const std::string& path) {
    for (const auto& root : roots) {
        // The closing slash keeps the root /work/app from matching /work/app2/a.c, while
        // /work/app/src/a.c becomes src/a.c.
        auto prefix = root.ends_with('/') ? root : root + "/";
        if (path.starts_with(prefix)) return path.substr(prefix.size());
    }
    return path;
}

bool exists(const std::string& directory, const std::string& path) {
    if (path.empty()) return false;
    std::error_code ignored;
    // Joining an absolute path replaces the directory, so such a path is tested as it stands. The
    // error code makes a failed lookup answer false instead of throwing.
    return std::filesystem::exists(std::filesystem::path(directory) / path, ignored);
}

std::string oneLine(std::string_view text, std::size_t limit) {
    auto all = joined(textLines(text), " ");
    auto line = trimSpacesAndTabs(all);
    auto kept = unicode::firstCharacters(line, limit);
    // The ellipsis is added after the cut and is not counted in the limit.
    return kept.size() < line.size() ? std::string(kept) + "…" : std::string(line);
}

std::vector<std::string> marked(std::string_view text, char mark) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    // Only one line feed goes: "a\n\n" marked with '-' gives "-a" and "-", keeping the blank line.
    if (text.ends_with('\n')) text.remove_suffix(1);
    for (std::size_t start = 0;;) {
        auto end = text.find('\n', start);
        // On the last line end is npos, and substr clamps the oversized count to what remains.
        lines.push_back(mark + std::string(text.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string header(std::string_view path) {
    return "── " + std::string(path);
}

std::vector<std::string> editHunks(const JSONValue& input) {
    // Pointing at the edits lets the loop below serve both input shapes.
    std::vector<const JSONValue*> edits;
    if (const auto* array = input["edits"].array()) {
        for (const auto& edit : *array)
            edits.push_back(&edit);
    } else {
        edits.push_back(&input);
    }
    std::vector<std::string> lines;
    for (const auto* edit : edits) {
        bool everywhere = (*edit)["replace_all"].boolean() == true || (*edit)["replaceAll"].boolean() == true;
        lines.push_back(everywhere ? "@@ every occurrence @@" : "@@");
        // Old lines precede new ones, as in a unified diff: "a" replaced by "b\nc" gives "-a",
        // "+b", "+c". A missing string reads as "" and adds no line.
        for (auto& line : marked(field(*edit, {"old_string", "oldString"}), '-'))
            lines.push_back(std::move(line));
        for (auto& line : marked(field(*edit, {"new_string", "newString"}), '+'))
            lines.push_back(std::move(line));
    }
    return lines;
}

std::string diffText(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    // The bound is applied last, so the final line feed counts towards it.
    return TextBound::head(text + "\n", 60000);
}

std::string field(const JSONValue& input, std::initializer_list<std::string_view> keys) {
    // Order decides when several keys are present, and an empty string still ends the search.
    for (auto key : keys)
        if (auto value = input[key].string()) return *value;
    return {};
}

std::string mcpTitle(std::string_view name) {
    // Drops the five characters of "mcp__". The name must be at least that long, since substr
    // throws for a start beyond the end.
    auto rest = name.substr(5);
    std::string title = "MCP · ";
    for (std::size_t start = 0;;) {
        // Each later "__" becomes a dot, so "mcp__files__read__all" ends as "files.read.all";
        // single underscores stay.
        auto cut = rest.find("__", start);
        title += rest.substr(start, cut - start);
        if (cut == std::string_view::npos) break;
        title += '.';
        start = cut + 2;
    }
    return title;
}

std::vector<PlanStep> todos(const JSONValue& input) {
    std::vector<PlanStep> steps;
    const auto* list = input["todos"].array();
    if (!list) return steps;
    for (const auto& todo : *list) {
        auto content = todo["content"].string();
        if (!content) continue;
        auto status = todo["status"].string().value_or("");
        // A missing or unknown status counts as pending.
        steps.push_back(PlanStep{*content, status == "in_progress" ? PlanStep::Status::inProgress
                                           : status == "completed" ? PlanStep::Status::completed
                                                                   : PlanStep::Status::pending});
    }
    return steps;
}

std::string reason(std::vector<std::string> parts) {
    // Empty parts must go before joining, or they would leave separators with nothing between
    // them.
    std::erase(parts, std::string());
    return TextBound::head(joined(parts, " — "), 1200);
}

std::optional<AgentEvent::Cases> announcement(const ToolCall& call, const std::string& id,
                                              const std::string& directory, const JSONValue& input) {
    switch (call.role) {
    case Role::command:
        return AgentEvent::commandStarted{id, call.title, directory};
    case Role::files:
        return AgentEvent::fileChange{id, call.files, call.diff, ItemStatus::running};
    case Role::silent:
        if (call.name == "TodoWrite") {
            // An empty plan raises no event and falls through to the nullopt below.
            if (auto steps = todos(input); !steps.empty()) return AgentEvent::plan{std::move(steps)};
        } else if (!call.note.empty()) {
            return AgentEvent::message{id, call.note};
        }
        break;
    }
    return std::nullopt;
}

std::optional<AgentEvent::Cases> leftover(const ToolCall& call, const std::string& id, ItemStatus status,
                                          std::int64_t durationMs) {
    switch (call.role) {
    case Role::command:
        return AgentEvent::commandFinished{id, call.title, std::nullopt, "", durationMs, status};
    case Role::files:
        return AgentEvent::fileChange{id, call.files, call.diff, status};
    case Role::silent:
        // Silent calls were announced as a plan or message, which carry no status, so there is
        // nothing to close.
        break;
    }
    return std::nullopt;
}

std::string pretty(const JSONValue& value) {
    try {
        // The replace handler substitutes U+FFFD for invalid UTF-8, where the default one would
        // throw.
        return value.toJson().dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return value.text();
    }
}

} // namespace fb::ToolText
