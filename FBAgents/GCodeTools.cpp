// R-Odez's tool calls as commands, file changes and plans.

#include "GCodeSession.hpp"

#include "FBCore/TextBound.hpp"

#include <unicode/regex.h>

#include <charconv>

namespace fb {

namespace {

using ToolText::field;
using ToolText::Role;

// Shell tools keep their full command as the title, and only they are given an exit code.
bool isShell(std::string_view name) {
    return name == "Bash" || name == "PowerShell";
}

// Builds the diff from the input alone, before the tool has run. FileWrite therefore shows its
// whole content as added lines, even when it replaces an existing file.
std::string predictedPatch(const std::string& name, const JSONValue& input, const std::string& path) {
    std::vector<std::string> lines{ToolText::header(path)};
    auto add = [&](std::vector<std::string> more) { lines.insert(lines.end(), more.begin(), more.end()); };
    if (name == "FileWrite")
        add(ToolText::marked(input["content"].string().value_or(""), '+'));
    else if (name == "NotebookEdit")
        add(ToolText::marked(input["new_source"].string().value_or(""), '+'));
    else
        add(ToolText::editHunks(input));
    return ToolText::diffText(lines);
}

/// The diff followed by the detail of a failure, when there is one.
std::string withDetail(const std::string& diff, const std::optional<std::string>& detail) {
    return detail ? diff + "\n" + *detail + "\n" : diff;
}

} // namespace

std::optional<std::int32_t> GCodeSession::exitCode(ItemStatus status,
                                                   const std::optional<std::string>& error) {
    if (status == ItemStatus::ok) return 0;
    // A declined call, or a failure without an error text, has no exit code.
    if (status != ItemStatus::failed || !error) return std::nullopt;
    UErrorCode code = U_ZERO_ERROR;
    // Only the first letter may vary in case, and the number must follow directly: "Exited with
    // status 1" gives 1, "exit code -1" does not match.
    static const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8("[Ee]xit(?:ed with)? (?:code|status) (\\d+)");
    auto text = icu::UnicodeString::fromUTF8(*error); // the matcher reads it in place
    icu::RegexMatcher matcher(pattern, text, 0, code);
    if (U_FAILURE(code) || !matcher.find()) return std::nullopt;
    std::string digits;
    matcher.group(1, code).toUTF8String(digits);
    // \d also matches digits of other scripts, which do not make an exit code
    std::int32_t value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 32 bits, such as 4294967295, gives no code rather than a wrong one.
    if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Approval cards and started calls both come through here, so the user sees the same title and
// diff when asked and when the tool runs.
GCodeSession::Tool GCodeSession::describe(const std::string& name, const JSONValue& input) const {
    // The time taken here is the start from which toolResult, toolState and closeTools measure the
    // duration.
    Tool tool{name, Role::command, {}, {}, {}, {}, clock->now()};
    if (isShell(name)) {
        tool.title = TextBound::head(input["command"].string().value_or(name), 32000);
        return tool;
    }
    if (name == "FileWrite" || name == "FileEdit" || name == "NotebookEdit") {
        auto path = field(input, {"file_path", "notebook_path"});
        auto rel = relative(path);
        tool.role = Role::files;
        tool.title = (name == "FileWrite" ? "Write " : "Edit ") + rel;
        // The file is looked up now, so this must run before the tool writes. FileWrite to a path
        // that does not exist yet is an add; to an existing one it is an update, as are FileEdit
        // and NotebookEdit.
        auto change = name == "FileWrite" && !ToolText::exists(launch.directory, path)
                          ? FileChangeKind::add
                          : FileChangeKind::update;
        tool.files = {FileTouch{rel, change}};
        tool.diff = predictedPatch(name, input, rel);
        return tool;
    }
    if (name == "TodoWrite") {
        // toolResult and toolState report only the files and command roles, so a silent call ends
        // without an event.
        tool.role = Role::silent;
        tool.title = "Update the plan";
        return tool;
    }
    for (std::string_view quiet :
         {"ToolSearch", "TaskGet", "TaskList", "TaskOutput", "Sleep", "Config", "EnterPlanMode"})
        if (name == quiet) {
            tool.role = Role::silent;
            tool.title = name;
            return tool;
        }
    std::string label;
    if (name == "FileRead")
        label = "Read " + relative(field(input, {"file_path"}));
    else if (name == "Glob")
        label = "Glob " + field(input, {"pattern"});
    else if (name == "Grep") {
        label = "Grep " + field(input, {"pattern"});
        if (auto path = field(input, {"path"}); !path.empty()) label += " in " + relative(path);
    } else if (name == "ListDir")
        label = "List " + relative(field(input, {"path"}));
    else if (name == "WebFetch")
        label = "Fetch " + field(input, {"url"});
    else if (name == "WebSearch")
        label = "Web search · " + field(input, {"query"});
    else if (name == "Agent")
        label = "Agent · " + field(input, {"description", "subagent_type", "prompt"});
    else if (name == "Skill")
        label = "Skill · " + field(input, {"skill", "name", "command"});
    else if (name == "ExitPlanMode")
        label = "Leave plan mode";
    else if (name == "DeferredToolCall") {
        auto inner = input["input"];
        label = field(input, {"tool_name", "name"}) + " " + (inner ? inner->text() : "");
    } else if (name.starts_with("mcp__"))
        label = ToolText::mcpTitle(name);
    else
        label = name + " " +
                field(input,
                      {"command", "file_path", "path", "pattern", "query", "url", "description", "prompt"});
    // Shell commands returned earlier with their own limit of 32000; only these labels are
    // squeezed into one line.
    tool.title = ToolText::oneLine(label, 300);
    return tool;
}

void GCodeSession::toolStarted(const std::string& id, const std::string& name, const JSONValue& input) {
    // A repeated id keeps the first description and start time and is not announced again.
    if (tools.contains(id)) return;
    const auto& tool = tools[id] = describe(name, input);
    if (auto event = ToolText::announcement(tool, id, launch.directory, input)) report(std::move(*event));
}

void GCodeSession::toolUse(const JSONValue& message) {
    auto id = message["id"].string();
    if (!id) return;
    // Closes the text written before the call, so that later deltas form a new message after it.
    flushText();
    toolStarted(*id, message["name"].string().value_or("tool"),
                message["input"].value().value_or(JSONValue(JSONValue::Object{})));
}

void GCodeSession::toolResult(const JSONValue& message) {
    auto id = message["id"].string();
    if (!id) return;
    auto output = message["output"] ? message["output"]->text() : std::string();
    std::optional<std::string> error;
    if (auto value = message["error"]) error = value->text();
    // Only an explicit false is a failure; a missing or non-boolean success counts as ok.
    bool failed = message["success"].boolean() == false;
    // Extracting removes the call but keeps its data alive in node while the reports are built. A
    // second result for the id, or one for a call never started, stops at the next line, and
    // closeTools will not report the call again.
    auto node = tools.extract(*id);
    if (!node) return;
    const auto& tool = node.mapped();
    auto status = failed ? ItemStatus::failed : ItemStatus::ok;
    if (tool.role == Role::files) {
        report(AgentEvent::fileChange{*id, tool.files, failed ? withDetail(tool.diff, error) : tool.diff,
                                      status});
    } else if (tool.role == Role::command) {
        // A failure shows its error text in place of the output, or the output when there is no
        // error.
        auto shown = failed && error ? *error : output;
        report(AgentEvent::commandFinished{
            *id, tool.title, isShell(tool.name) ? exitCode(status, error) : std::nullopt,
            TextBound::tail(shown, 24000), millisecondsBetween(tool.started, clock->now()), status});
    }
}

// Reports calls that ended without running. A call seen as running is left to toolResult, which
// would otherwise report it a second time.
void GCodeSession::toolState(const JSONValue& message) {
    auto id = message["id"].string();
    auto state = message["state"].string();
    if (!id || !state) return;
    if (*state == "running") {
        ran.insert(*id);
        return;
    }
    if (*state != "refused" && *state != "failed" && *state != "cancelled") return;
    // insert fails for an id already there, so of several end states for one call only the first
    // is reported.
    if (ran.contains(*id) || !reported.insert(*id).second) return;
    // The prefix gives the item a key of its own: "t1" becomes "state-t1" and does not clash with
    // an entry toolUse made for "t1".
    auto item = "state-" + *id;
    flushText();
    // Starts the item and takes it out again below, so that it is announced and finished within
    // this one record.
    toolStarted(item, message["name"].string().value_or("tool"),
                message["input"].value().value_or(JSONValue(JSONValue::Object{})));
    std::optional<std::string> detail;
    if (auto error = message["error"])
        detail = error->text();
    else
        detail = message["detail"].string();
    // Only a refusal is declined; a cancelled call counts as failed. exitCode finds no code for a
    // declined call.
    auto status = *state == "refused" ? ItemStatus::declined : ItemStatus::failed;
    auto node = tools.extract(item);
    if (!node) return;
    const auto& tool = node.mapped();
    if (tool.role == Role::files) {
        report(AgentEvent::fileChange{item, tool.files, withDetail(tool.diff, detail), status});
    } else if (tool.role == Role::command) {
        report(AgentEvent::commandFinished{item, tool.title,
                                           isShell(tool.name) ? exitCode(status, detail) : std::nullopt,
                                           TextBound::tail(detail.value_or(""), 24000),
                                           millisecondsBetween(tool.started, clock->now()), status});
    }
}

void GCodeSession::closeTools() {
    // endTurn calls this for the calls whose result never came. They are closed as failed with the
    // time they had run, and the map is emptied first so that none carries over into the next
    // turn.
    for (auto& [id, tool] : std::exchange(tools, {}))
        if (auto event = ToolText::leftover(tool, id, ItemStatus::failed,
                                            millisecondsBetween(tool.started, clock->now())))
            report(std::move(*event));
}

} // namespace fb
