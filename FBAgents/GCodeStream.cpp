// Reading R-Odez's records: session reports, reply text, activity, usage, spending, approvals, notices
// and the end of each turn.

#include "ApprovalPolicy.hpp"
#include "GCodeSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <cstdio>

namespace fb {

namespace {

/// Tools a read-only task may still ask for.
bool passive(std::string_view tool) {
    // Names are compared whole and case-sensitively, so a tool missing from this list is never
    // passive and falls through to the later tests in step.
    for (std::string_view name : {"FileRead", "Grep", "Glob", "ListDir", "LSP", "WebFetch", "WebSearch",
                                  "ListMcpResources", "ReadMcpResource"})
        if (tool == name) return true;
    return false;
}

/// What a tool asks leave for.
StepKind step(std::string_view tool, ToolText::Role role) {
    // The first match wins, so the name tests come before the role. FileRead gives read,
    // ExitPlanMode gives plan although describe makes it a command, and FileWrite gives edit. What
    // is left, Bash as well as a silent tool such as Sleep, counts as a command.
    if (passive(tool)) return StepKind::read;
    if (tool == "ExitPlanMode") return StepKind::plan;
    if (role == ToolText::Role::files) return StepKind::edit;
    return StepKind::command;
}

// Either id marks a record as a sub-agent's; handle uses this to keep such records out of the main
// reply, tool list and usage.
bool fromSubAgent(const JSONValue& message) {
    return message["agentId"].string() || message["runId"].string();
}

// turnComplete looks for this sentence in the collected reply text and cuts it out, so it has to
// match byte for byte.
const std::string malformedMarker = "[A tool call in this reply was malformed and was not run.]";

} // namespace

asio::awaitable<void> GCodeSession::pump(std::shared_ptr<GCodeSession>) {
    while (auto record = co_await process->lines().next())
        if (record->starts_with('{'))
            take(*record,
                 [this](const std::string& type, const JSONValue& message) { handle(type, message); });
    closed = true;
    co_await settle();
    auto reason = exitReason(process->stderrTail());
    // sessionStarted takes the same waiter. After a successful start it is null here, and only an
    // exit before the first session report makes the start fail with this reason.
    if (auto waiter = std::exchange(ready, nullptr))
        waiter->complete(std::make_exception_ptr(HostError(reason)));
    closePending();
    // An exit during a requested stop ends the turn as interrupted, with the remaining text sent
    // first. Without a stop under way no turnEnded is reported here and only finish carries the
    // reason.
    if (turnActive && stopping) {
        flushText();
        turnActive = false;
        report(AgentEvent::turnEnded{TurnOutcome::interrupted, ""});
    }
    finish(reason);
}

// The order of the branches matters. Types tested before the main check are handled whoever sent
// them, so a sub-agent can ask for approval; those after it are dropped when they come from a
// sub-agent. Unknown types are ignored.
void GCodeSession::handle(const std::string& type, const JSONValue& message) {
    bool main = !fromSubAgent(message);
    if (type == "session-started")
        sessionStarted(message);
    else if (type == "tool-approval")
        approval(message);
    else if (type == "approval-withdrawn") {
        auto id = message["requestId"].string();
        // Only ids that reached the user are in pending. A request that the policy answered at
        // once, or one closed earlier, gets no approvalClosed.
        if (id && pending.erase(*id)) report(AgentEvent::approvalClosed{*id});
    } else if (type == "context-full") {
        if (auto id = message["requestId"].string()) {
            tryWrite(JSONValue::makeObject(
                {{"type", "context-choice"}, {"requestId", *id}, {"choice", "compact"}}));
            report(AgentEvent::notice{
                "R-Odez's context was nearly full, so it compacted the earlier conversation."});
        }
    } else if (type == "handoff") {
        auto path = message["path"].string();
        report(AgentEvent::notice{"R-Odez wrote a handoff and continues in a new session" +
                                  (path ? ": " + *path : std::string("."))});
    } else if (type == "turn-complete")
        turnComplete();
    else if (type == "error")
        error(message);
    else if (!main)
        return;
    else if (type == "assistant-text") {
        if (auto piece = message["text"].string(); piece && !piece->empty()) {
            text += *piece;
            // The delta uses the same item id that flushText later gives the whole message,
            // because segment moves on only after that message is reported.
            report(AgentEvent::messageDelta{item(), *piece});
        }
    } else if (type == "reply-restart") {
        auto count = message["text"].integer();
        if (!count || *count < 1) return;
        auto starts = unicode::characterStarts(text);
        // Here count is the number of characters to take back from the end, and the last entry of
        // starts is the end of the text. For "hello" and 2, starts has 6 entries, keep is 5 - 2 =
        // 3 and "hel" remains. A count of 5 or more leaves the text empty.
        auto keep = starts.size() - 1 > static_cast<std::size_t>(*count) ? starts.size() - 1 - *count : 0;
        text.resize(starts[keep]);
        report(AgentEvent::messageRewind{text});
    } else if (type == "status") {
        // A repeated status is reported once. endTurn clears lastStatus, so the next turn can show
        // the same words again.
        if (auto status = message["text"].string(); status && !status->empty() && *status != lastStatus) {
            lastStatus = *status;
            report(AgentEvent::activity{*status});
        }
    } else if (type == "tool-use")
        toolUse(message);
    else if (type == "tool-result")
        toolResult(message);
    else if (type == "tool-state")
        toolState(message);
    else if (type == "context-status")
        usage(message);
    else if (type == "budget-status") {
        if (auto budget = message["budget"]) spend(*budget, budget->operator[]("phase").string() == "held");
    } else if (type == "budget-reached") {
        if (auto budget = message["budget"]) spend(*budget, true);
    } else if (type == "system") {
        if (auto note = message["text"].string(); note && !note->empty())
            report(AgentEvent::notice{TextBound::head(*note, 1200)});
    }
}

void GCodeSession::sessionStarted(const JSONValue& message) {
    auto id = message["sessionId"].string();
    // Without an id the record is ignored and a waiting start keeps waiting.
    if (!id) return;
    session = *id;
    started = true;
    report(AgentEvent::session{session, launch.model});
    // A null exception means success. The exchange clears ready, so a later session report changes
    // the id and is announced but completes nothing.
    if (auto waiter = std::exchange(ready, nullptr)) waiter->complete(nullptr);
}

// Turns the collected deltas into one finished message. Callers run it before they report a tool
// call, an approval or the end of a turn, so that the text comes before what followed it.
void GCodeSession::flushText() {
    auto trimmed = std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
    text.clear();
    // Blank text gives no message and leaves segment alone, so the next deltas go on under the
    // same item id.
    if (trimmed.empty()) return;
    report(AgentEvent::message{item(), TextBound::head(trimmed, 200000)});
    ++segment;
}

void GCodeSession::turnComplete() {
    // tryWrite stands last so that nothing is sent unless the other conditions hold; if the write
    // fails, the turn ends normally. resent passes at 0 and 1, which allows two requests, and
    // neither this method nor endTurn resets it.
    if (turnActive && !stopping && text.find(malformedMarker) != std::string::npos && resent <= 1 &&
        tryWrite(JSONValue::makeObject(
            {{"type", "message"},
             {"text",
              "Your last reply had a tool call that could not be read, so nothing was run. Send that tool "
              "call again, one call at a time, with complete and valid JSON arguments."}}))) {
        ++resent;
        for (auto at = text.find(malformedMarker); at != std::string::npos; at = text.find(malformedMarker))
            text.erase(at, malformedMarker.size());
        flushText();
        report(AgentEvent::notice{
            "The model sent a tool call that could not be read, so nothing ran. Asked it to "
            "send the call again (" +
            std::to_string(resent) + " of 2)."});
        // The turn stays active: turnEnded is held back because the model is expected to answer
        // the request just written.
        return;
    }
    endTurn(TurnOutcome::completed, "");
}

void GCodeSession::error(const JSONValue& message) {
    auto said = message["message"].string().value_or("R-Odez reported an error");
    auto bounded = TextBound::head(said, 1200);
    // With no turn to fail, the error is only shown as a notice.
    if (!turnActive) {
        report(AgentEvent::notice{bounded});
        return;
    }
    // R-Odez reports a stopped turn as an error too, so this exact sentence counts as an
    // interruption even when stopping is not set.
    bool stopped = stopping || said == "Stopped before this turn finished.";
    endTurn(stopped ? TurnOutcome::interrupted : TurnOutcome::failed, bounded);
}

void GCodeSession::endTurn(TurnOutcome outcome, const std::string& message) {
    // Lets a turn end only once: an error followed by turn-complete gives a single turnEnded.
    if (!turnActive) return;
    // Text, approvals and tools are closed before turnEnded, so no item of this turn is still open
    // when its end is reported.
    flushText();
    closePending();
    closeTools();
    ran.clear();
    reported.clear();
    lastStatus.clear();
    turnActive = false;
    // Left set, this would make an error in the next turn look like an interruption.
    stopping = false;
    report(AgentEvent::turnEnded{outcome, outcome == TurnOutcome::failed ? message : ""});
}

void GCodeSession::closePending() {
    // The set is emptied before the reports go out, so an id cannot be closed twice.
    for (const auto& id : std::exchange(pending, {}))
        report(AgentEvent::approvalClosed{id});
}

void GCodeSession::usage(const JSONValue& message) {
    auto totals = message["usageTotals"];
    auto requests = totals["requests"].integer();
    // Other phases, and totals without a single request, hold no counts to show.
    if (message["phase"].string() != "response" || !totals || !requests || *requests < 1) return;
    Usage counts;
    counts.inputTokens = totals["inputTokens"].integer().value_or(0);
    counts.cachedInputTokens = totals["cacheReadTokens"].integer().value_or(0);
    counts.outputTokens = totals["outputTokens"].integer().value_or(0);
    // Cached tokens are not added again: 1000 input, 400 of them cached, and 50 output make 1050.
    counts.totalTokens = counts.inputTokens + counts.outputTokens;
    counts.contextWindow = message["limit"].integer();
    if (counts == lastUsage) return;
    lastUsage = counts;
    report(AgentEvent::usage{counts});
}

void GCodeSession::spend(const JSONValue& budget, bool reached) {
    auto limit = budget["limit"].number();
    if (!limit || *limit <= 0) return;
    // Adds each request's charge to the initial amount, or its reservation while no charge is
    // known. With 1e9 initially, one charge of 5e8 and one reservation of 2.5e8, spent is 1.75e9
    // and is reported as 1.75.
    double spent = budget["initialSpent"].number().value_or(0);
    if (const auto* requests = budget["requests"].array())
        for (const auto& request : *requests) {
            auto charged = request["charged"].number();
            if (!charged) charged = request["reserved"].number();
            spent += charged.value_or(0);
        }
    auto summary = reached ? budget["handoff"]["summary"].string().value_or("") : "";
    char key[160];
    // The key detects repeats. 17 significant digits tell any two doubles apart, while the summary
    // counts only by its length. The longest key has 76 characters, so it fits the buffer.
    std::snprintf(key, sizeof key, "%.17g %.17g %s %zu", *limit, spent, reached ? "true" : "false",
                  unicode::characterCount(summary));
    if (key == lastSpend) return;
    lastSpend = key;
    report(AgentEvent::spend{*limit / 1e9, spent / 1e9, reached, TextBound::head(summary, 8000)});
}

void GCodeSession::approval(const JSONValue& message) {
    auto id = message["requestId"].string();
    // An answer has to name the request, so one without an id cannot be answered.
    if (!id) return;
    auto name = message["toolName"].string().value_or("tool");
    auto input = message["input"].value().value_or(JSONValue(JSONValue::Object{}));
    auto tool = describe(name, input);
    auto verdict = ApprovalPolicy(ApprovalPolicy::Adapter::gcode, launch).judge(step(name, tool.role));
    // Allow and deny are answered at once and never enter pending; only ask goes on to a card.
    if (verdict.answer != Verdict::Answer::ask) {
        tryWrite(JSONValue::makeObject({{"type", "approval"},
                                        {"requestId", *id},
                                        {"allowed", verdict.answer == Verdict::Answer::allow}}));
        if (!verdict.sentence.empty()) report(AgentEvent::notice{std::move(verdict.sentence)});
        return;
    }
    flushText();
    auto request = card(*id, message, input, tool);
    // Recorded so that a withdrawal, the end of the turn or the exit of the process can close the
    // card.
    pending.insert(*id);
    report(AgentEvent::approval{std::move(request)});
}

NativeApproval GCodeSession::card(const std::string& id, const JSONValue& message, const JSONValue& input,
                                  const Tool& tool) const {
    const auto& name = tool.name;
    NativeApproval request;
    request.token = id;
    bool files = tool.role == ToolText::Role::files;
    request.kind = files                                               ? ApprovalKind::fileChange
                   : name == "ExitPlanMode" || name == "EnterPlanMode" ? ApprovalKind::permissions
                                                                       : ApprovalKind::command;
    request.command = name == "ExitPlanMode"    ? "Leave plan mode and start making changes"
                      : name == "EnterPlanMode" ? "Enter plan mode"
                                                : tool.title;
    request.directory = launch.directory;
    if (files)
        for (const auto& file : tool.files)
            request.files.push_back(file.path);
    auto host = message["network"]["host"].string();
    auto origin = message["origin"]["label"].string();
    request.reason =
        ToolText::reason({input["description"].string().value_or(""), message["reason"].string().value_or(""),
                          host ? "Network: " + *host : "", origin ? "Asked by sub-agent " + *origin : ""});
    if (files) request.detail = tool.diff;
    // A shell card already shows its command as the title. Other tools without a diff show their
    // input as JSON, so the user sees what is being allowed.
    if (request.detail.empty() && name != "Bash" && name != "PowerShell")
        request.detail = TextBound::head(ToolText::pretty(input), 8000);
    return request;
}

} // namespace fb
