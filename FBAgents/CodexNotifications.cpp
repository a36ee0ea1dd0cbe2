// Reading Codex's app-server: turns, items, plans, token usage and errors, and the end of its output.

#include "CodexSession.hpp"

#include "ToolText.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"

#include <limits>

namespace fb {

namespace {

// A number outside the 32-bit range counts as missing instead of being cut to a wrong value.
std::optional<std::int32_t> int32(const JSONLookup& value) {
    auto number = value.integer();
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

// A missing or unknown status reads as pending.
PlanStep::Status planStatus(const std::optional<std::string>& status) {
    if (status == "inProgress") return PlanStep::Status::inProgress;
    if (status == "completed") return PlanStep::Status::completed;
    return PlanStep::Status::pending;
}

// Any status but the two named counts as a failure, which is also what turnCompleted assumes when
// the status is missing.
TurnOutcome outcome(const std::string& status) {
    if (status == "completed") return TurnOutcome::completed;
    if (status == "interrupted") return TurnOutcome::interrupted;
    return TurnOutcome::failed;
}

// The reference points either into the looked-up JSON, which must outlive it, or at one static
// empty list, so callers can loop without a null check.
const JSONValue::Array& listOr(const JSONLookup& value) {
    static const JSONValue::Array none;
    const auto* list = value.array();
    return list ? *list : none;
}

} // namespace

// A missing error or field gives an empty optional, which compares unequal, so the answer is
// false.
bool CodexSession::isUsageLimit(const JSONLookup& error) {
    return error["codexErrorInfo"].string() == "usageLimitExceeded";
}

// Reads the peer's messages until they run out, handling each before taking the next, and then
// winds the session down. The unnamed pointer keeps the session alive for as long as this runs.
asio::awaitable<void> CodexSession::pump(std::shared_ptr<CodexSession>) {
    while (auto incoming = co_await peer->incoming().next()) {
        if (auto* note = std::get_if<JSONRPCPeer::Incoming::notification>(&incoming->value))
            notification(note->method, note->params);
        else if (auto* asked = std::get_if<JSONRPCPeer::Incoming::request>(&incoming->value))
            co_await request(asked->id, asked->method, asked->params);
    }
    // Set before the await so that a message sent while settle is suspended is refused by
    // sendHere. Approvals still open are closed before the session finishes, since nobody is left
    // to receive an answer.
    closed = true;
    co_await settle();
    closePending();
    // The last line of standard error serves as the reason for the end; if it is blank, the
    // general sentence is used.
    auto reason = lastLine(process->stderrTail());
    finish(reason.empty() ? std::string(SessionSentences::exited) : reason);
}

// Splits messages by thread first and by method second. A message without a threadId, or one that
// arrives before the handshake has set thread, is treated as the session's own.
void CodexSession::notification(const std::string& method, const JSONValue& params) {
    auto id = params["threadId"].string();
    // Adding a spawned thread to the set has a second effect: request then accepts approvals that
    // name it. Threads never added are ignored here.
    if (id && !thread.empty() && *id != thread) {
        // A thread the task's session spawned (or a spawn of it) works in a turn whose root is the task's.
        if (method == "turn/started" && !turn.empty() && params["turn"]["rootTurnId"].string() == turn)
            threads.insert(*id);
        // A spawned thread's turns, plans and usage are its own; its items show in the task's timeline.
        if (!threads.count(*id)) return;
        if (method == "item/started" || method == "item/completed")
            if (auto value = params["item"]) item(*value, method == "item/completed", false);
        return;
    }
    if (method == "turn/started") {
        // This id is what interruptHere sends and what marks spawned threads as belonging to the
        // running turn.
        if (auto id = params["turn"]["id"].string()) turn = *id;
        report(AgentEvent::turnStarted{});
    } else if (method == "turn/completed") {
        turnCompleted(params);
    } else if (method == "item/started" || method == "item/completed") {
        if (auto value = params["item"]) item(*value, method == "item/completed", true);
    } else if (method == "item/agentMessage/delta" || method == "item/commandExecution/outputDelta") {
        // A delta is dropped unless it has both an item id and text, as the event needs both.
        auto id = params["itemId"].string();
        auto delta = params["delta"].string();
        if (!id || !delta) return;
        if (method == "item/agentMessage/delta")
            report(AgentEvent::messageDelta{*id, *delta});
        else
            report(AgentEvent::commandOutput{*id, *delta});
    } else if (method == "turn/plan/updated") {
        planUpdated(params);
    } else if (method == "thread/tokenUsage/updated") {
        tokenUsage(params);
    } else if (method == "serverRequest/resolved") {
        // Closes an approval that was settled without the user. If decideHere has already taken
        // the entry, the erase finds nothing and no event is sent.
        auto id = params["requestId"];
        if (!id) return;
        auto token = id->text();
        if (pending.erase(token)) report(AgentEvent::approvalClosed{token});
    } else if (method == "account/rateLimits/updated") {
        // No explicit flag is passed, so whether the limit is reached is left to the reading's own
        // field.
        rateLimits(params["rateLimits"], std::nullopt);
    } else if (method == "error") {
        error(params);
    } else if (method == "warning") {
        if (auto message = params["message"].string()) report(AgentEvent::notice{*message});
    }
}

// Clears the turn's state before reporting its end, so whoever receives turnEnded finds no turn,
// no stored edits and no open approvals left over.
void CodexSession::turnCompleted(const JSONValue& params) {
    auto status = params["turn"]["status"].string().value_or("failed");
    auto error = params["turn"]["error"];
    auto message = error["message"].string().value_or("");
    // The empty reading leaves the known windows as they were and only marks the limit as reached.
    if (status == "failed" && isUsageLimit(error)) rateLimits(JSONLookup(), true);
    turn.clear();
    changes.clear();
    closePending();
    report(AgentEvent::turnEnded{outcome(status), message});
}

// Entries without a step text are skipped, and if none remain no plan is reported.
void CodexSession::planUpdated(const JSONValue& params) {
    std::vector<PlanStep> steps;
    for (const auto& entry : listOr(params["plan"]))
        if (auto step = entry["step"].string())
            steps.push_back(PlanStep{*step, planStatus(entry["status"].string())});
    if (!steps.empty()) report(AgentEvent::plan{std::move(steps)});
}

// Without a total nothing is reported. A missing count becomes 0, while a missing context window
// stays empty, so it is not mistaken for a size of zero.
void CodexSession::tokenUsage(const JSONValue& params) {
    auto usage = params["tokenUsage"];
    auto total = usage["total"];
    if (!total) return;
    auto count = [&](std::string_view key) { return total[key].integer().value_or(0); };
    report(AgentEvent::usage{Usage{count("inputTokens"), count("cachedInputTokens"), count("outputTokens"),
                                   count("totalTokens"), usage["modelContextWindow"].integer()}});
}

// A missing willRetry counts as not retrying. The limit is marked as reached only when the agent
// has given up, since a retry may still succeed.
void CodexSession::error(const JSONValue& params) {
    bool retrying = params["willRetry"].boolean() == true;
    if (!retrying && isUsageLimit(params["error"])) rateLimits(JSONLookup(), true);
    auto message = params["error"]["message"].string().value_or("The agent reported an error");
    if (retrying) message = "Retrying after an error: " + message;
    report(AgentEvent::notice{message});
}

// Turns one item into timeline events. The done flag tells a finished item from a started one; own
// is false for a spawned thread's items, whose titles then carry the sub-agent mark. Types not
// listed here are ignored.
void CodexSession::item(const JSONValue& value, bool done, bool own) {
    auto type = value["type"].string();
    auto id = value["id"].string();
    if (!type || !id) return;
    std::string mark(own ? "" : subAgentMark);
    auto text = value["text"].string().value_or("");
    if (*type == "agentMessage" || *type == "plan" || *type == "reasoning") {
        // A sub-agent's words go to the agent that spawned it, which reports them.
        if (!own) return;
    }
    if (*type == "agentMessage" || *type == "plan") {
        if (done && !text.empty()) report(AgentEvent::message{*id, text});
    } else if (*type == "reasoning") {
        // Summary pieces are separated by a blank line, so "A" and "B" become two paragraphs.
        std::string joined;
        for (const auto& entry : listOr(value["summary"]))
            if (auto piece = entry.string()) joined += (joined.empty() ? "" : "\n\n") + *piece;
        if (done && !joined.empty()) report(AgentEvent::reasoning{*id, joined});
    } else if (*type == "commandExecution") {
        if (done)
            commandFinished(*id, value, mark);
        else
            report(AgentEvent::commandStarted{*id,
                                              mark + askedCommand(value["command"].string().value_or("")),
                                              value["cwd"].string().value_or(launch.directory)});
    } else if (*type == "fileChange") {
        // The list is a reference into value, so the map below takes its own copy.
        const auto& list = listOr(value["changes"]);
        auto [files, diff] = touches(list);
        if (!own) files = subAgentTouches(std::move(files));
        if (!done) {
            // Kept in raw form because fileChangeRequest needs it to show the files and diff when
            // approval for this item is asked.
            changes[*id] = list;
            report(AgentEvent::fileChange{*id, std::move(files), std::move(diff), ItemStatus::running});
            return;
        }
        // A finished item needs no approval any more. A status other than completed or declined,
        // or none at all, is shown as failed.
        changes.erase(*id);
        auto status = value["status"].string();
        report(AgentEvent::fileChange{*id, std::move(files), std::move(diff),
                                      status == "completed"  ? ItemStatus::ok
                                      : status == "declined" ? ItemStatus::declined
                                                             : ItemStatus::failed});
    } else if (*type == "mcpToolCall") {
        // Tool calls are shown as commands, for example "MCP · files.read". The title is built
        // once so that the start and finish events carry the same text.
        auto title = mark + "MCP · " + value["server"].string().value_or("server") + "." +
                     value["tool"].string().value_or("tool");
        if (!done)
            report(AgentEvent::commandStarted{*id, title, launch.directory});
        else
            report(AgentEvent::commandFinished{*id, title, std::nullopt, "", value["durationMs"].integer(),
                                               value["status"].string() == "completed" ? ItemStatus::ok
                                                                                       : ItemStatus::failed});
    } else if (*type == "webSearch") {
        // A search is reported only when it finishes, with no start event before it.
        if (done)
            report(AgentEvent::commandFinished{*id,
                                               mark + "Web search · " + value["query"].string().value_or(""),
                                               std::nullopt, "", std::nullopt, ItemStatus::ok});
    }
}

// A completed command is ok only if its exit code is 0 or missing: completed with 1 is failed. Of
// long output the tail is kept, up to 24000.
void CodexSession::commandFinished(const std::string& id, const JSONValue& value, const std::string& mark) {
    auto exitCode = int32(value["exitCode"]);
    auto status = value["status"].string();
    auto state = ItemStatus::failed;
    if (status == "declined")
        state = ItemStatus::declined;
    else if (status == "completed")
        state = exitCode.value_or(0) != 0 ? ItemStatus::failed : ItemStatus::ok;
    report(
        AgentEvent::commandFinished{id, mark + askedCommand(value["command"].string().value_or("")), exitCode,
                                    TextBound::tail(value["aggregatedOutput"].string().value_or(""), 24000),
                                    value["durationMs"].integer(), state});
}

std::string CodexSession::relative(const std::string& path) const {
    auto root = launch.directory.ends_with('/') ? launch.directory : launch.directory + "/";
    return path.starts_with(root) ? path.substr(root.size()) : path;
}

// Builds the file list and one combined diff from the same changes. A change without a path is
// left out of both, and an unknown kind counts as an update.
std::pair<std::vector<FileTouch>, std::string> CodexSession::touches(const JSONValue::Array& list) const {
    std::vector<FileTouch> files;
    std::string diff;
    for (const auto& change : list) {
        auto path = change["path"].string();
        if (!path) continue;
        auto shown = relative(*path);
        auto kind = change["kind"]["type"].string();
        files.push_back(FileTouch{shown, kind == "add"      ? FileChangeKind::add
                                         : kind == "delete" ? FileChangeKind::erase
                                                            : FileChangeKind::update});
        auto text = change["diff"].string().value_or("");
        // A new or deleted file's "diff" is its whole text, without the marks an edit's diff has.
        if (kind == "add" || kind == "delete")
            text = joined(ToolText::marked(text, kind == "add" ? '+' : '-'), "\n");
        if (!text.empty()) diff += ToolText::header(shown) + "\n" + text + "\n";
    }
    // Only the diff is bounded; the file list stays complete.
    return {std::move(files), TextBound::head(diff, 60000)};
}

void CodexSession::closePending() {
    // The exchange empties pending before the first event goes out, so the loop walks a map that
    // nothing else can alter.
    for (const auto& [token, entry] : std::exchange(pending, {}))
        report(AgentEvent::approvalClosed{token});
}

} // namespace fb
