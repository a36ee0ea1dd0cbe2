// Control messages of Claude Code sessions: requests sent with their time-outs, permission questions,
// the user's decisions, interrupts and the end of output.

#include "ApprovalPolicy.hpp"
#include "ClaudeSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"

namespace fb {

namespace {

/// Tools a read-only task may still ask for.
bool passive(std::string_view tool) {
    // Names must match exactly; an unlisted tool is judged as an edit or a command by `step`.
    for (std::string_view name : {"Read", "Glob", "Grep", "LS", "WebFetch", "WebSearch"})
        if (tool == name) return true;
    return false;
}

/// The answer to a permission request: the input as it came, or the reason it was refused.
JSONValue decision(bool allow, JSONValue input, std::string message) {
    if (allow) return JSONValue::makeObject({{"behavior", "allow"}, {"updatedInput", std::move(input)}});
    return JSONValue::makeObject({{"behavior", "deny"}, {"message", std::move(message)}});
}

/// What a tool asks leave for.
StepKind step(std::string_view tool, ToolText::Role role) {
    // The two named tools are tested first, so their role cannot turn them into an edit or a
    // command. What nothing else matches counts as a command.
    if (tool == "AskUserQuestion") return StepKind::question;
    if (tool == "ExitPlanMode") return StepKind::plan;
    if (passive(tool)) return StepKind::read;
    if (role == ToolText::Role::files) return StepKind::edit;
    return StepKind::command;
}

} // namespace

// Sends a request and suspends until controlResponse or expire completes it. The unnamed pointer
// keeps the session alive while the coroutine waits.
asio::awaitable<JSONValue> ClaudeSession::controlHere(std::shared_ptr<ClaudeSession>, JSONValue request,
                                                      std::chrono::milliseconds timeout) {
    auto id = "fern-bright-" + std::to_string(nextRequest++);
    auto name = request["subtype"].string().value_or("request");
    if (closed) throw HostError(exitReason());
    auto completion = std::make_shared<Completion<Answer>>();
    // Registered before the write, so that a reply always finds its entry; if the write throws,
    // the entry is taken out again and the caller gets the error.
    waiting.emplace(id, completion);
    try {
        write(JSONValue::makeObject({{"type", "control_request"}, {"request_id", id}, {"request", request}}));
    } catch (...) {
        waiting.erase(id);
        throw;
    }
    // The timer holds only a weak pointer, so it does not prolong the session. It is not cancelled
    // by an answer: expire then finds no entry and does nothing.
    later(timeout, [weak = weak_from_this(), id, name] {
        if (auto self = weak.lock()) self->expire(id, name);
    });
    auto answer = co_await completion->wait();
    if (answer.error) std::rethrow_exception(answer.error);
    co_return answer.result;
}

void ClaudeSession::expire(const std::string& id, const std::string& name) {
    auto it = waiting.find(id);
    if (it == waiting.end()) return; // answered first
    auto completion = it->second;
    // Whoever removes the entry completes it, here or in controlResponse, so a request is
    // completed once. The copied pointer keeps the completion alive after the erase.
    waiting.erase(it);
    completion->complete(
        Answer{{}, std::make_exception_ptr(HostError("Claude Code did not answer " + name + " in time"))});
}

void ClaudeSession::answer(const std::string& id, JSONValue response) {
    write(JSONValue::makeObject({{"type", "control_response"},
                                 {"response", JSONValue::makeObject({{"subtype", "success"},
                                                                     {"request_id", id},
                                                                     {"response", std::move(response)}})}}));
}

// A failed write is dropped, so request can go on to report its notice.
void ClaudeSession::refuse(const std::string& id, const std::string& text) {
    try {
        write(JSONValue::makeObject(
            {{"type", "control_response"},
             {"response",
              JSONValue::makeObject({{"subtype", "error"}, {"request_id", id}, {"error", text}})}}));
    } catch (const std::exception&) {
    }
}

void ClaudeSession::controlResponse(const JSONValue& message) {
    auto response = message["response"];
    auto id = response["request_id"].string();
    if (!id) return;
    auto it = waiting.find(*id);
    if (it == waiting.end()) return; // late, repeated, or never asked
    auto completion = it->second;
    waiting.erase(it);
    // An error reply reaches the caller of controlHere as a HostError with the reply's own text. A
    // success without a body gives a default JSONValue.
    if (response["subtype"].string() == "error") {
        auto text = response["error"].string().value_or("Claude Code refused the request");
        completion->complete(Answer{{}, std::make_exception_ptr(HostError(text))});
    } else {
        completion->complete(Answer{response["response"].value().value_or(JSONValue()), nullptr});
    }
}

// Claude Code withdraws a question it asked. The tool use counts as declined and the card is
// closed, without an answer being written; an id already decided is ignored.
void ClaudeSession::cancelRequest(const JSONValue& message) {
    auto id = message["request_id"].string();
    if (!id) return;
    auto it = pending.find(*id);
    if (it == pending.end()) return;
    declined.insert(it->second.use);
    pending.erase(it);
    report(AgentEvent::approvalClosed{*id});
}

// Without an id no answer could be addressed, so the message is ignored. A kind other than
// can_use_tool gets an error reply, so that the other side does not wait for one.
void ClaudeSession::request(const JSONValue& message) {
    auto id = message["request_id"].string();
    if (!id) return;
    auto body = message["request"].value().value_or(JSONValue());
    auto kind = body["subtype"].string().value_or("unknown");
    if (kind == "can_use_tool") return permission(*id, body);
    refuse(*id, "Fern Bright does not answer " + kind + " requests.");
    report(AgentEvent::notice{"Claude Code asked for something Fern Bright cannot answer (" + kind +
                              "). It was declined."});
}

// Policy decides first: allow and deny are answered at once, while ask leaves the request in
// `pending` until decideHere, cancelRequest or closePending takes it out.
void ClaudeSession::permission(const std::string& id, const JSONValue& body) {
    auto name = body["tool_name"].string().value_or("tool");
    auto input = body["input"].value().value_or(JSONValue(JSONValue::Object{}));
    auto use = body["tool_use_id"].string().value_or("");
    auto tool = describe(name, input);
    auto verdict = ApprovalPolicy(ApprovalPolicy::Adapter::claude, launch).judge(step(name, tool.role));
    if (verdict.answer == Verdict::Answer::ask) {
        // The card reads the input, so it must be built before the input is moved into `pending`.
        // The entry is stored before the report, so a decision made in response to it finds the
        // token.
        auto approval = card(id, body, input, use, tool);
        pending[id] = Pending{std::move(input), use};
        report(AgentEvent::approval{std::move(approval)});
        return;
    }
    bool allow = verdict.answer == Verdict::Answer::allow;
    // Recorded before the answer goes out, so the refusal is known by the time anything comes back
    // for this tool use.
    if (!allow) declined.insert(use);
    try {
        answer(id, decision(allow, std::move(input), std::move(verdict.sentence)));
    } catch (const std::exception&) {
    }
}

NativeApproval ClaudeSession::card(const std::string& id, const JSONValue& body, const JSONValue& input,
                                   const std::string& use, const Tool& tool) const {
    const auto& name = tool.name;
    // Bounds the raw input to a head of 8000; the branches below use it where they have nothing
    // better to show.
    auto shownInput = [&] { return TextBound::head(ToolText::pretty(input), 8000); };
    NativeApproval approval;
    approval.token = id;
    approval.directory = launch.directory;
    approval.reason = ToolText::reason(
        {input["description"].string().value_or(""), body["decision_reason"].string().value_or("")});
    if (name == "Bash") {
        approval.command = tool.title;
        if (auto blocked = body["blocked_path"].string()) approval.files = {relative(*blocked)};
        approval.detail = shownInput();
    } else if (name == "ExitPlanMode" || name == "EnterPlanMode") {
        approval.kind = ApprovalKind::permissions;
        approval.command =
            name == "ExitPlanMode" ? "Leave plan mode and start making changes" : "Enter plan mode";
        // The plan is taken from this request, else from the note kept for the same tool use, else
        // the raw input is shown.
        approval.detail = tool.note;
        if (auto flight = tools.find(use); approval.detail.empty() && flight != tools.end())
            approval.detail = flight->second.note;
        if (approval.detail.empty()) approval.detail = shownInput();
    } else if (tool.role == ToolText::Role::files) {
        approval.kind = ApprovalKind::fileChange;
        approval.command = tool.title;
        for (const auto& file : tool.files)
            approval.files.push_back(file.path);
        // A change without a diff still shows what was asked, through the raw input.
        approval.detail = tool.diff.empty() ? shownInput() : tool.diff;
    } else {
        approval.command = tool.title;
        approval.detail = shownInput();
    }
    return approval;
}

// Settles a question left open by `permission`. An unknown token, or one already decided or
// withdrawn, throws.
asio::awaitable<void> ClaudeSession::decideHere(std::shared_ptr<ClaudeSession>, std::string token,
                                                bool allow) {
    auto it = pending.find(token);
    if (it == pending.end()) throw HostError(std::string(SessionSentences::approvalNotOpen));
    auto entry = std::move(it->second);
    // Taken out before the answer is written, so a second decision on the same token throws
    // instead of answering twice.
    pending.erase(it);
    if (allow) {
        // The time spent waiting for the user does not count in the call's duration.
        if (auto flight = tools.find(entry.use); flight != tools.end()) flight->second.started = clock->now();
    } else {
        declined.insert(entry.use);
    }
    // The stored input goes back unchanged when allowed; the sentence is used only for a denial.
    answer(token, decision(allow, std::move(entry.input), "Denied by the user in Fern Bright."));
    co_return;
}

asio::awaitable<void> ClaudeSession::interruptHere(std::shared_ptr<ClaudeSession> self) {
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    if (!turnActive) throw HostError(std::string(SessionSentences::noTurn));
    // Set before the request is sent, so that messages handled during the wait already see the
    // stop. The turn may end in that time, which is why turnActive is tested again afterwards.
    stopping = true;
    co_await controlHere(self, controlRequest("interrupt"), interruptTimeout);
    // With the main agent's reply over, no result follows the interrupt: the stop ends the turn here,
    // and the engine's ending of the process stops the background tasks with it.
    if (turnActive && replied) endTurn(TurnOutcome::interrupted, "");
}

void ClaudeSession::closePending() {
    // The map is emptied before the first report, so a handler that reaches back into `pending`
    // cannot disturb the loop.
    for (const auto& [id, entry] : std::exchange(pending, {})) {
        declined.insert(entry.use);
        report(AgentEvent::approvalClosed{id});
    }
}

// Prefers the last line of the process's error output, then the last error noted by the session,
// then a general sentence, so the text is never empty.
std::string ClaudeSession::exitReason() const {
    if (auto line = lastLine(process->stderrTail()); !line.empty()) return line;
    if (!lastError.empty()) return lastError;
    return "The agent process exited";
}

} // namespace fb
