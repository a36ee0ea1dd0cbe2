// Claude Code's tool calls as commands, file changes, plans and notes.

#include "ClaudeSession.hpp"

#include "FBCore/TextBound.hpp"

#include <charconv>

namespace fb {

namespace {

using ToolText::field;
using ToolText::Role;

/// The diff an edit input predicts.
std::string predictedPatch(const std::string& name, const JSONValue& input, const std::string& path) {
    // Built from the input alone, before the edit has run. toolFinished replaces it if the result
    // brings a structured patch.
    std::vector<std::string> lines{ToolText::header(path)};
    auto add = [&](std::vector<std::string> more) { lines.insert(lines.end(), more.begin(), more.end()); };
    if (name == "Write") {
        // All the content is marked as added, even when the file exists, because the old text is
        // not read here.
        add(ToolText::marked(input["content"].string().value_or(""), '+'));
    } else if (name == "NotebookEdit") {
        // Cell 3 without a mode gives "@@ cell 3 · replace @@".
        lines.push_back("@@ cell " + input["cell_id"].string().value_or("?") + " · " +
                        input["edit_mode"].string().value_or("replace") + " @@");
        add(ToolText::marked(input["new_source"].string().value_or(""), '+'));
    } else {
        add(ToolText::editHunks(input));
    }
    return ToolText::diffText(lines);
}

/// The diff of a finished edit from its structured patch.
std::string hunkPatch(const JSONValue::Array& hunks, const std::string& path) {
    std::vector<std::string> lines{ToolText::header(path)};
    for (const auto& hunk : hunks) {
        auto number = [&](const char* key) { return std::to_string(hunk[key].integer().value_or(0)); };
        // An old start of 4 with 2 lines and a new start of 4 with 3 lines give "@@ -4,2 +4,3 @@".
        // A missing number becomes 0.
        lines.push_back("@@ -" + number("oldStart") + "," + number("oldLines") + " +" + number("newStart") +
                        "," + number("newLines") + " @@");
        if (const auto* body = hunk["lines"].array())
            for (const auto& line : *body)
                if (auto text = line.string()) lines.push_back(*text);
    }
    return ToolText::diffText(lines);
}

/// The exit code a failed Bash result names as "Exit code N".
std::optional<std::int32_t> exitCode(ItemStatus status, std::string_view text) {
    // Success means 0 without a look at the text; a declined call has no exit code.
    if (status == ItemStatus::ok) return 0;
    constexpr std::string_view prefix = "Exit code ";
    if (status != ItemStatus::failed || !text.starts_with(prefix)) return std::nullopt;
    auto digits = text.substr(prefix.size());
    // Cuts at the first character that is not a digit, so "Exit code 127" followed by a line feed
    // and output gives 127. If there are only digits, the search finds nothing and all of them
    // stay.
    digits = digits.substr(0, digits.find_first_not_of("0123456789"));
    std::int32_t code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // No digits, or a number too large for 32 bits, gives no code rather than a wrong one.
    if (digits.empty() || error != std::errc()) return std::nullopt;
    return code;
}

} // namespace

// Changes nothing in the session, so a call can be described before it is recorded. The role
// chosen here decides how toolFinished reports the end, and the time taken here is where its
// duration starts.
ClaudeSession::Tool ClaudeSession::describe(const std::string& name, const JSONValue& input) const {
    Tool tool{name, Role::command, {}, {}, {}, {}, clock->now()};
    if (name == "Bash") {
        tool.title = TextBound::head(input["command"].string().value_or("Bash"), 32000);
    } else if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit") {
        auto path = field(input, {"file_path", "notebook_path"});
        auto rel = relative(path);
        tool.role = Role::files;
        tool.title = (name == "Write" ? "Write " : "Edit ") + rel;
        // Whether a write adds a file can be seen on disk only before it runs. A "create" result
        // later sets the change to an addition as well.
        auto change = name == "Write" && !ToolText::exists(launch.directory, path) ? FileChangeKind::add
                                                                                   : FileChangeKind::update;
        tool.files = {FileTouch{rel, change}};
        tool.diff = predictedPatch(name, input, rel);
    } else if (name == "TodoWrite") {
        // For a silent call toolFinished reports nothing.
        tool.role = Role::silent;
        tool.title = "Update the plan";
    } else if (name == "ExitPlanMode") {
        tool.role = Role::silent;
        tool.title = "Leave plan mode";
        tool.note = TextBound::head(input["plan"].string().value_or(""), 60000);
    } else {
        std::string label;
        if (name == "Read")
            label = "Read " + relative(field(input, {"file_path"}));
        else if (name == "Glob")
            label = "Glob " + field(input, {"pattern"});
        else if (name == "Grep") {
            label = "Grep " + field(input, {"pattern"});
            if (auto path = field(input, {"path"}); !path.empty()) label += " in " + relative(path);
        } else if (name == "LS")
            label = "List " + relative(field(input, {"path"}));
        else if (name == "WebFetch")
            label = "Fetch " + field(input, {"url"});
        else if (name == "WebSearch")
            label = "Web search · " + field(input, {"query"});
        else if (name == "Task" || name == "Agent")
            label = "Agent · " + field(input, {"description", "subagent_type"});
        else if (name == "Skill")
            label = "Skill · " + field(input, {"skill", "command"});
        else if (name == "AskUserQuestion") {
            // If any step of this path is missing the lookup gives no text, and the label falls
            // back to "a question".
            auto question = input["questions"][0]["question"].string();
            label = "Ask · " + question.value_or("a question");
        } else if (name == "EnterPlanMode")
            label = "Enter plan mode";
        else if (name.starts_with("mcp__"))
            label = ToolText::mcpTitle(name);
        else
            label = name + " " +
                    field(input, {"command", "file_path", "path", "pattern", "query", "url", "description",
                                  "prompt"});
        tool.title = ToolText::oneLine(label, 300);
    }
    return tool;
}

void ClaudeSession::toolStarted(const std::string& id, const std::string& name, const JSONValue& input,
                                bool sub) {
    // A repeated id keeps the first record and its start time, and is not announced again.
    if (tools.contains(id)) return;
    auto& tool = tools[id] = describe(name, input);
    // The mark goes on the title of a command but on the paths of a file change. Both are set
    // before the announcement is built, so that it carries them.
    if (sub && tool.role == Role::command) tool.title = std::string(subAgentMark) + tool.title;
    if (sub && tool.role == Role::files) tool.files = subAgentTouches(std::move(tool.files));
    if (auto event = ToolText::announcement(tool, id, launch.directory, input)) report(std::move(*event));
}

void ClaudeSession::toolFinished(const std::string& id, const std::string& text, bool failed, bool refused,
                                 const JSONValue* detail) {
    // Taking the call out of the map means that a second result for the same id does nothing, and
    // that finishLeftovers does not report it again. The node keeps the call alive until this
    // method returns.
    auto node = tools.extract(id);
    if (!node) return;
    auto& tool = node.mapped();
    // Declined outranks failed. The erase stands first so that it runs even when `refused` is set,
    // and no id is left behind.
    auto status = declined.erase(id) || refused ? ItemStatus::declined
                  : failed                      ? ItemStatus::failed
                                                : ItemStatus::ok;
    switch (tool.role) {
    case Role::command:
        report(AgentEvent::commandFinished{
            id, tool.title, tool.name == "Bash" ? exitCode(status, text) : std::nullopt,
            TextBound::tail(text, 24000), millisecondsBetween(tool.started, clock->now()), status});
        break;
    case Role::files:
        // A failed or declined edit, or one without detail, is reported with the predicted diff.
        if (status == ItemStatus::ok && detail) {
            if ((*detail)["type"].string() == "create")
                for (auto& file : tool.files)
                    file.change = FileChangeKind::add;
            const auto* hunks = (*detail)["structuredPatch"].array();
            // An empty patch does not replace the prediction either.
            if (hunks && !hunks->empty() && !tool.files.empty()) {
                // The diff names the file itself, without a sub-agent's mark.
                std::string_view path = tool.files[0].path;
                if (path.starts_with(subAgentMark)) path.remove_prefix(subAgentMark.size());
                tool.diff = hunkPatch(*hunks, std::string(path));
            }
        }
        report(AgentEvent::fileChange{id, tool.files, tool.diff, status});
        break;
    case Role::silent:
        break;
    }
}

// Reports the calls still without a result when the turn ends, as declined if the user said so and
// otherwise as failed. The map is emptied first, so a result that comes later finds no call and is
// ignored.
void ClaudeSession::finishLeftovers() {
    for (auto& [id, tool] : std::exchange(tools, {})) {
        auto status = declined.erase(id) ? ItemStatus::declined : ItemStatus::failed;
        if (auto event =
                ToolText::leftover(tool, id, status, millisecondsBetween(tool.started, clock->now())))
            report(std::move(*event));
    }
}

} // namespace fb
