// What an ACP agent's session/update notifications become: message and reasoning items, tool calls
// as commands or file changes, plans, token usage and spend.

#include "ACPSession.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fb {
namespace {

// Matched against the lowercased tool name in `describe`, so an entry with a capital would never
// match. A tool of kind "execute" counts as a shell whatever its name.
const std::set<std::string, std::less<>> shells = {"bash",       "shell",    "sh",   "zsh",        "pwsh",
                                                   "powershell", "terminal", "exec", "run_command"};
// These names matter only when the kind is not already "edit", "delete" or "move", for instance
// when the agent sends "other".
const std::set<std::string, std::less<>> editors = {"edit",       "write",       "multiedit",
                                                    "multi_edit", "patch",       "apply_patch",
                                                    "create",     "str_replace", "notebookedit"};
// Tools named here become silent: they show as a plan, never as a command or file item.
const std::set<std::string, std::less<>> planners = {"todowrite", "todo_write", "todoread", "todo",
                                                     "update_plan"};

/// What a command says when it tries to make a sandbox of its own inside the cage.
constexpr std::string_view nestedSandbox[] = {"sandbox_apply: Operation not permitted",
                                              "Creating new namespace failed: Operation not permitted"};

/// The steps of a plan's entries: each with a non-empty "content".
std::vector<PlanStep> steps(const JSONValue::Array* entries) {
    // A null list gives no steps, and an entry without content is skipped. An unknown or absent
    // status counts as pending. Callers report nothing for an empty result, so a malformed list
    // does not wipe the plan already shown.
    std::vector<PlanStep> list;
    if (!entries) return list;
    for (const auto& entry : *entries) {
        auto content = entry["content"].string();
        if (!content || content->empty()) continue;
        auto status = entry["status"].string().value_or("");
        list.push_back({*content, status == "in_progress" ? PlanStep::Status::inProgress
                                  : status == "completed" ? PlanStep::Status::completed
                                                          : PlanStep::Status::pending});
    }
    return list;
}

// Tests presence, not value: an input with an empty "content" still has the key, and `describe`
// takes it for a write of a whole file.
bool hasKey(const JSONValue& value, std::string_view key) {
    const auto* members = value.object();
    return members && members->find(key) != members->end();
}

bool isFilled(const JSONLookup& value) {
    return value.object() && !value.object()->empty();
}

} // namespace

void ACPSession::update(const JSONValue& params) {
    // An update that names another session, or none, is dropped here before it can touch this
    // session's state.
    if (params["sessionId"].string() != session) return;
    auto u = params["update"];
    if (!u) return;
    auto kind = u["sessionUpdate"].string();
    if (!kind) return;
    if (*kind == "config_option_update") {
        // A missing or empty list leaves the known options in place.
        if (const auto* list = u["configOptions"].array(); list && !list->empty()) options = *list;
        return;
    }
    // Handled ahead of the turn check below, so figures that arrive between turns still count.
    if (*kind == "usage_update") {
        measure(*u);
        count();
        return;
    }
    // Everything from here on belongs to a running turn. `posting` covers the stretch in which the
    // prompt is being written and has no id yet; without it the first chunks of a quick answer
    // would be lost.
    if (!prompt && !posting) return;
    if (*kind == "agent_message_chunk") {
        said(*u, false);
    } else if (*kind == "agent_thought_chunk") {
        said(*u, true);
    } else if (*kind == "tool_call" || *kind == "tool_call_update") {
        tool(*u);
    } else if (*kind == "plan") {
        if (auto plan = steps(u["entries"].array()); !plan.empty()) report(AgentEvent::plan{std::move(plan)});
    }
}

// Text and reasoning gather in two buffers, and a chunk for one first flushes the other, so
// finished items come out in the order the agent produced them. Reasoning is reported only when
// flushed, while text also streams as deltas.
void ACPSession::said(const JSONValue& update, bool thinking) {
    auto chunk = update["content"]["text"].string();
    if (!chunk || chunk->empty()) return;
    if (thinking) {
        flushText();
        thought += *chunk;
        return;
    }
    flushThought();
    auto id = update["messageId"].string().value_or("");
    // A new message id closes the message before it. This must run before `messageID` is replaced
    // and before the chunk is added, or two messages would merge. Chunks without an id share the
    // empty one and so run together.
    if (id != messageID) flushText();
    messageID = id;
    text += *chunk;
    // The id must equal the one `flushText` will use, such as "abc/0" for the first segment of
    // session "abc", so that the deltas and the finished message name the same item.
    report(AgentEvent::messageDelta{session + "/" + std::to_string(segment), *chunk});
}

// Ends the current segment. Text of blanks alone is discarded without advancing `segment`, so the
// next message reuses that number; otherwise the number moves on only after the report, which
// keeps it in step with the deltas already sent.
void ACPSession::flushText() {
    std::string said(unicode::trimmed(text, unicode::isBlankOrNewline));
    text.clear();
    if (said.empty()) return;
    report(AgentEvent::message{session + "/" + std::to_string(segment), TextBound::head(said, 200000)});
    ++segment;
}

// The "/r" and the separate counter keep reasoning ids from colliding with message ids of the same
// session.
void ACPSession::flushThought() {
    std::string said(unicode::trimmed(thought, unicode::isBlankOrNewline));
    thought.clear();
    if (said.empty()) return;
    report(AgentEvent::reasoning{session + "/r" + std::to_string(thoughts), TextBound::head(said, 40000)});
    ++thoughts;
}

// The name is taken from the first update's title and `absorb` leaves it alone, so a later, more
// descriptive title does not change how the tool is classified. The empty input object makes
// `ready` wait for real arguments.
ACPSession::Tool ACPSession::newTool(const JSONValue& call) const {
    Tool made;
    made.name = call["title"].string().value_or("tool");
    made.kind = call["kind"].string().value_or("other");
    made.input = JSONValue::Object{};
    made.started = clock->now();
    return made;
}

void ACPSession::tool(const JSONValue& update) {
    auto id = update["toolCallId"].string();
    // Updates may trail in after a call has finished; `done` keeps them from opening it a second
    // time.
    if (!id || done.count(*id)) return;
    flushThought();
    flushText();
    auto stored = tools.find(*id);
    // Works on a copy, which is stored again below on both paths. `finish` looks the call up by
    // id, so it has to be stored before that call.
    Tool call = stored != tools.end() ? stored->second : newTool(update);
    absorb(update, call);
    auto status = update["status"].string().value_or("");
    if (status == "completed" || status == "failed") {
        // A call can end before it was ever ready, for example when its only update is
        // "completed". Beginning it here gives each reported finish a start before it.
        if (!call.begun) begin(*id, call);
        tools[*id] = std::move(call);
        finish(*id, status == "failed");
        return;
    }
    if (!call.begun && ready(call)) begin(*id, call);
    tools[*id] = std::move(call);
}

// Holds back the start until there is something to show: the command line for a shell, a path for
// a file change, any argument for the rest. The start of a command carries its title, so starting
// early would announce it half empty.
bool ACPSession::ready(const Tool& call) const {
    if (call.role == Role::command && call.shell) return !call.title.empty();
    if (call.role == Role::files) return !call.files.empty();
    return call.input.object() && !call.input.object()->empty();
}

void ACPSession::absorb(const JSONValue& update, Tool& call) {
    // Updates may be partial: a kind of "other" or an empty input does not overwrite what an
    // earlier update told.
    if (auto kind = update["kind"].string(); kind && *kind != "other") call.kind = *kind;
    if (auto input = update["rawInput"]; isFilled(input)) call.input = *input;
    // Has to come before the content is read, because it clears the file list that the diffs below
    // add to, and sets the role they are checked against.
    describe(call);

    std::vector<std::string> outputs, diffs;
    if (const auto* content = update["content"].array()) {
        for (const auto& element : *content) {
            auto type = element["type"].string();
            if (type == "content") {
                if (auto piece = element["content"]["text"].string()) outputs.push_back(*piece);
            } else if (type == "diff") {
                auto path = element["path"].string();
                if (!path) continue;
                auto rel = relative(*path);
                // The whole old text is listed as removed and the whole new text as added; no
                // common lines are looked for.
                std::vector<std::string> lines = {ToolText::header(rel), "@@"};
                for (auto& line : ToolText::marked(element["oldText"].string().value_or(""), '-'))
                    lines.push_back(std::move(line));
                for (auto& line : ToolText::marked(element["newText"].string().value_or(""), '+'))
                    lines.push_back(std::move(line));
                std::string joined;
                for (const auto& line : lines)
                    joined += (joined.empty() ? "" : "\n") + line;
                diffs.push_back(std::move(joined));
                // The input may already have named this path, and one file can have several diffs;
                // it is listed once.
                bool listed = std::any_of(call.files.begin(), call.files.end(),
                                          [&](const FileTouch& file) { return file.path == rel; });
                if (call.role == Role::files && !listed)
                    call.files.push_back(
                        {rel, hasKey(element, "oldText") ? FileChangeKind::update : FileChangeKind::add});
            }
        }
    }
    // The agent's diffs are used only when `describe` got none from the input, so the two are
    // never joined.
    if (call.role == Role::files && !diffs.empty() && call.diff.empty()) {
        std::string joined;
        for (const auto& diff : diffs)
            joined += (joined.empty() ? "" : "\n") + diff;
        call.diff = TextBound::head(joined + "\n", 60000);
    }

    std::string output;
    // Text in the content wins; the raw output, then its error, is consulted only when there is
    // none.
    if (!outputs.empty()) {
        for (const auto& piece : outputs)
            output += (output.empty() ? "" : "\n") + piece;
    } else {
        auto raw = update["rawOutput"];
        output = raw["output"].string().value_or(raw["error"].string().value_or(""));
    }
    auto metadata = update["rawOutput"]["metadata"];
    auto exit = metadata["exit"].integer();
    if (!exit) exit = update["rawOutput"]["exitCode"].integer();
    if (exit) {
        call.exit = exit;
        call.cut = false;
    } else if (metadata["exit"].isNull()) {
        // OpenCode closes a command it ended (a stop, its time-out) as completed, with a null exit.
        call.cut = true;
    }
    // An update without output keeps what is held, and a repeated output is not reported again.
    if (output.empty() || output == call.output) return;
    // Each update is treated as the full output so far, and only the growth is sent: with "ab"
    // held and "abcd" arriving, "cd" goes out. If the new text does not extend the old, it
    // replaces it without an event and shows up when the command finishes.
    if (call.begun && call.shell && output.starts_with(call.output))
        report(AgentEvent::commandOutput{update["toolCallId"].string().value_or(""),
                                         output.substr(call.output.size())});
    call.output = std::move(output);
}

// Derives role, title and files afresh from the kind, name and input on every update, so later
// arguments can correct an earlier guess. The order of the tests decides: a tool named "edit" but
// of kind "execute" is a command.
void ACPSession::describe(Tool& call) const {
    auto name = unicode::lowercased(call.name);
    const auto& input = call.input;
    call.shell = false;
    call.files.clear();
    auto field = [&](std::initializer_list<std::string_view> keys) { return ToolText::field(input, keys); };

    if (call.kind == "execute" || shells.count(name)) {
        call.role = Role::command;
        call.shell = true;
        call.title = TextBound::head(field({"command", "cmd", "script"}), 32000);
        return;
    }
    if (call.kind == "edit" || call.kind == "delete" || call.kind == "move" || editors.count(name)) {
        call.role = Role::files;
        auto path = field({"file_path", "filePath", "filepath", "path", "notebook_path"});
        auto rel = relative(path);
        bool writes = hasKey(input, "content");
        if (!path.empty()) {
            // For a write, the disk decides between a new file and a changed one.
            auto change = call.kind == "delete" ? FileChangeKind::erase
                          : writes ? (ToolText::exists(launch.directory, path) ? FileChangeKind::update
                                                                               : FileChangeKind::add)
                                   : FileChangeKind::update;
            call.files = {{rel, change}};
        }
        call.title = rel.empty() ? call.name : std::string(writes ? "Write " : "Edit ") + rel;
        auto diff = patch(input, rel);
        // Once the change has been announced, a diff is replaced only by a longer one: with 500
        // characters held, one of 120 or of 500 is ignored. A later update with a poorer input
        // thus cannot shrink what is shown.
        if (!(call.begun && !call.diff.empty() &&
              unicode::characterCount(call.diff) >= unicode::characterCount(diff)))
            call.diff = std::move(diff);
        return;
    }
    if (planners.count(name)) {
        call.role = Role::silent;
        call.title = "Update the plan";
        return;
    }
    // The remaining tools are shown as commands with `shell` false, so they stream no output and
    // finish without an exit code.
    call.role = Role::command;
    std::string title;
    if (name == "read") {
        title = "Read " + relative(field({"file_path", "filePath", "filepath", "path"}));
    } else if (name == "glob") {
        title = "Glob " + field({"pattern"});
    } else if (name == "grep") {
        title = "Grep " + field({"pattern"});
        if (auto where = field({"path"}); !where.empty()) title += " in " + relative(where);
    } else if (name == "list" || name == "ls") {
        title = "List " + relative(field({"path"}));
    } else if (name == "webfetch" || name == "fetch") {
        title = "Fetch " + field({"url"});
    } else if (name == "websearch" || name == "codesearch") {
        title = "Web search · " + field({"query"});
    } else if (name == "task" || name == "agent") {
        title = "Agent · " + field({"description", "subagent_type", "prompt"});
    } else if (name == "skill") {
        title = "Skill · " + field({"name", "skill"});
    } else {
        title = call.name + " " +
                field({"command", "file_path", "filePath", "path", "pattern", "query", "url", "description",
                       "prompt"});
    }
    call.title = ToolText::oneLine(title, 300);
}

void ACPSession::begin(const std::string& id, Tool& call) {
    call.begun = true;
    // Restarts the clock set in `newTool`, so the reported duration leaves out the wait for
    // arguments.
    call.started = clock->now();
    // OpenCode starts its sub-agents refusing whatever they would ask for (ACPLaunch): say so once.
    if (launch.kind == AgentKind::opencode && !saidSubAgents && unicode::lowercased(call.name) == "task") {
        saidSubAgents = true;
        report(AgentEvent::notice{std::string(subAgentsRefused)});
    }
    switch (call.role) {
    case Role::command:
        report(AgentEvent::commandStarted{id, call.title.empty() ? call.name : call.title, launch.directory});
        break;
    case Role::files:
        report(AgentEvent::fileChange{id, call.files, call.diff, ItemStatus::running});
        break;
    case Role::silent:
        if (auto plan = steps(call.input["todos"].array()); !plan.empty())
            report(AgentEvent::plan{std::move(plan)});
        break;
    }
}

// Takes the id by value: erasing the entry would destroy the key if a caller passed a reference to
// it.
void ACPSession::finish(std::string id, bool failed) {
    auto found = tools.find(id);
    if (found == tools.end()) return;
    Tool call = std::move(found->second);
    tools.erase(found);
    done.insert(id);
    // Erasing also consumes the refusal. It outranks every other outcome, so a refused call shows
    // as declined even if the agent reports it as failed.
    bool wasRefused = refused.erase(id) > 0;
    if (!call.begun) return;
    // The agent's "completed" is not enough for success: a command completed with exit 2, or cut
    // off, is reported as failed.
    auto status = wasRefused                                             ? ItemStatus::declined
                  : failed || call.cut || (call.exit && *call.exit != 0) ? ItemStatus::failed
                                                                         : ItemStatus::ok;
    if (call.shell && !saidNested && gate &&
        std::any_of(std::begin(nestedSandbox), std::end(nestedSandbox),
                    [&](std::string_view words) { return call.output.find(words) != std::string::npos; })) {
        saidNested = true;
        report(AgentEvent::notice{
            "A command tried to put on a sandbox of its own inside Fern Bright's, which macOS "
            "does not allow. Tools that do this have a switch for it: with Swift packages, "
            "`swift build --disable-sandbox`."});
    }
    switch (call.role) {
    case Role::command: {
        // Stays empty for refused calls, for tools that are no shell and for a status beyond 32
        // bits. Without a status, success counts as 0, and after a failure the output is searched
        // for one.
        std::optional<std::int32_t> code;
        if (!wasRefused && call.shell) {
            if (call.exit) {
                if (*call.exit >= INT32_MIN && *call.exit <= INT32_MAX)
                    code = static_cast<std::int32_t>(*call.exit);
            } else if (status == ItemStatus::ok) {
                code = 0;
            } else {
                code = exitCode(call.output);
            }
        }
        report(AgentEvent::commandFinished{id, call.title.empty() ? call.name : call.title, code,
                                           TextBound::tail(call.output, 30000),
                                           millisecondsBetween(call.started, clock->now()), status});
        break;
    }
    case Role::files: {
        // Outside the worktree the cage lets hardly anything change (its /tmp is its own): a change
        // reported made there never reached the file.
        if (status == ItemStatus::ok &&
            std::any_of(call.files.begin(), call.files.end(),
                        [&](const FileTouch& file) { return keptFromMachine(file.path); })) {
            status = ItemStatus::failed;
            call.output = "Fern Bright's sandbox keeps " + label() +
                          " from changing this file, so this change never happened.";
        }
        auto diff = call.diff;
        if (status != ItemStatus::ok && !call.output.empty())
            diff += "\n" + TextBound::head(call.output, 2000) + "\n";
        report(AgentEvent::fileChange{id, call.files, diff, status});
        break;
    }
    case Role::silent:
        break;
    }
}

void ACPSession::measure(const JSONValue& update) {
    Usage next = usage;
    // A window size below 1 is ignored and the previous one kept.
    if (auto size = update["size"].integer(); size && *size >= 1) next.contextWindow = size;
    if (auto used = update["used"].integer()) next.totalTokens = *used;
    if (next != usage) {
        usage = next;
        report(AgentEvent::usage{usage});
    }
    auto amount = update["cost"]["amount"].number();
    // A cost without a currency is taken as USD; one in another currency is left out, since the
    // limit is compared without conversion.
    if (!amount || update["cost"]["currency"].string().value_or("USD") != "USD") return;
    // Spend never goes down, even if the agent later reports a smaller amount.
    spent = std::max(spent, *amount);
    if (!launch.spendLimit) return;
    // The small margin absorbs rounding in sums of fractions: with a limit of 5, a spend of
    // 4.9999995 counts as reached.
    bool reached = spent >= *launch.spendLimit - 0.000001;
    // Joins amount and verdict, so an unchanged report sends no second event.
    auto key = JSONValue(spent).encoded() + (reached ? " true" : " false");
    if (key == lastSpend) return;
    lastSpend = key;
    report(AgentEvent::spend{*launch.spendLimit, spent, reached, ""});
    if (reached && prompt && !spentOut) {
        // Set before cancelling, so that further usage updates do not cancel again while it
        // stands.
        spentOut = true;
        cancelFromLimit();
    }
}

std::string ACPSession::relative(const std::string& path) const {
    return ToolText::relative(roots, path);
}

bool ACPSession::keptFromMachine(const std::string& shown) const {
    // A relative path is resolved against the launch directory and its dots are folded: "../x" in
    // "/w/p" becomes "/w/x", which the checks below then see as outside.
    auto path = std::filesystem::path(shown.starts_with('/') ? shown : launch.directory + "/" + shown)
                    .lexically_normal()
                    .string();
    // A path that comes back without a leading slash lies within the session's roots, where
    // changes do reach the machine.
    if (!relative(path).starts_with('/')) return false;
    return std::none_of(lasting.begin(), lasting.end(), [&](const std::string& place) {
        // The added slash makes the match stop at a folder boundary: "/data" covers "/data/a" but
        // not "/database".
        return path == place || path.starts_with(place.ends_with('/') ? place : place + "/");
    });
}

} // namespace fb
