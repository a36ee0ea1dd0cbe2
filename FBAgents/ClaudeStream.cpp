// Reading Claude Code's stream JSON: session reports, streamed and finished text, tool results, the
// end of each turn with its usage, and rate limits.

#include "ClaudeRateLimit.hpp"
#include "ClaudeSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"

#include <algorithm>

namespace fb {

namespace {

/// A tool result's text: a string, or the text blocks of an array joined by line feeds.
std::string textOf(const JSONLookup& content) {
    // Blocks of other types are skipped: text "a", an image and text "b" give "a", a line feed and
    // "b". Content that is neither a string nor an array gives an empty string.
    if (auto text = content.string()) return *text;
    std::string joined;
    // A flag rather than a test for empty text, so that an empty first block still gets its line
    // feed.
    bool first = true;
    if (const auto* blocks = content.array())
        for (const auto& block : *blocks) {
            auto text = block["text"].string();
            if (block["type"].string() != "text" || !text) continue;
            if (!first) joined += '\n';
            joined += *text;
            first = false;
        }
    return joined;
}

// A text parent id marks a sub-agent's message; a null or absent one means the main agent.
bool fromMainAgent(const JSONValue& message) {
    return !message["parent_tool_use_id"].string();
}

std::int64_t count(const JSONLookup& value) {
    return value.integer().value_or(0);
}

} // namespace

asio::awaitable<void> ClaudeSession::pump(std::shared_ptr<ClaudeSession>) {
    while (auto line = co_await process->lines().next())
        take(*line, [this](const std::string& type, const JSONValue& message) { handle(type, message); });
    // Set before the wait below, because other operations can run on the strand while this
    // coroutine is suspended, and sendHere must refuse them from here on.
    closed = true;
    co_await settle();
    auto reason = exitReason();
    // The map is emptied before anything is completed, so code that runs on completion cannot
    // change it during the loop. Each waiting control request fails with the exit reason instead
    // of staying open.
    for (auto& [id, completion] : std::exchange(waiting, {}))
        completion->complete(Answer{{}, std::make_exception_ptr(HostError(reason))});
    closePending();
    finish(reason);
}

// Dispatches one message by its type; a type not named here is ignored.
void ClaudeSession::handle(const std::string& type, const JSONValue& message) {
    if (type == "system")
        system(message);
    else if (type == "stream_event")
        stream(message);
    else if (type == "assistant")
        assistant(message);
    else if (type == "user")
        user(message);
    else if (type == "result")
        result(message);
    else if (type == "rate_limit_event") {
        // Absent details become an empty value, which has no status, so no limit is reported.
        if (auto limit = ClaudeRateLimit::reading(message["rate_limit_info"].value().value_or(JSONValue())))
            report(AgentEvent::limit{*limit});
    } else if (type == "control_request")
        request(message);
    else if (type == "control_cancel_request")
        cancelRequest(message);
    else if (type == "control_response")
        controlResponse(message);
}

// Reports the session only when its id or model has changed. Without a reported model the known
// one stays, and without a session id nothing is changed.
void ClaudeSession::identify(const JSONValue& message, std::optional<std::string> reported) {
    auto id = message["session_id"].string().value_or("");
    if (id.empty()) return;
    auto name = reported.value_or(model);
    if (id == session && name == model) return;
    session = id;
    model = name;
    // Until Claude Code has named a model, the one asked for at launch is shown.
    report(AgentEvent::session{id, name.empty() ? launch.model : name});
}

void ClaudeSession::noteMode(std::optional<std::string> reported) {
    if (!reported || *reported == mode) return;
    mode = *reported;
    report(AgentEvent::notice{"Claude Code is now in " + mode + " permission mode."});
}

void ClaudeSession::system(const JSONValue& message) {
    auto subtype = message["subtype"].string().value_or("");
    if (subtype == "init") {
        auto cwd = message["cwd"].string();
        // Adds the working directory to the roots that relative() shortens paths against, once
        // each and only while there are fewer than eight.
        if (cwd && std::find(roots.begin(), roots.end(), *cwd) == roots.end() && roots.size() <= 7)
            roots.push_back(*cwd);
        identify(message, message["model"].string());
        noteMode(message["permissionMode"].string());
        // After sendHere this does nothing; it matters when Claude Code begins work without a new
        // message.
        beginTurn();
    } else if (subtype == "task_started") {
        // result() keeps the turn open while this set has entries, so only tasks marked as
        // backgrounded enter it. The matching "task_notification" takes them out again.
        if (auto task = message["task_id"].string(); task && message["is_backgrounded"].boolean() == true)
            background.insert(*task);
    } else if (subtype == "task_notification") {
        if (auto task = message["task_id"].string()) background.erase(*task);
    } else if (subtype == "status") {
        noteMode(message["permissionMode"].string());
    } else if (subtype == "informational") {
        if (auto content = message["content"].string(); content && !content->empty())
            report(AgentEvent::notice{TextBound::head(*content, 1200)});
    } else if (subtype == "api_retry") {
        std::string what = "an error";
        // The HTTP status is preferred to the error's name. Status 503 on attempt 2 with a maximum
        // of 10 reads "HTTP 503. Retrying (attempt 2 of 10)."
        if (auto status = message["error_status"].integer())
            what = "HTTP " + std::to_string(*status);
        else if (auto error = message["error"].string())
            what = *error;
        auto attempt = message["attempt"].integer().value_or(1);
        std::string of;
        if (auto most = message["max_retries"].integer()) of = " of " + std::to_string(*most);
        report(AgentEvent::notice{"The model API answered with " + what + ". Retrying (attempt " +
                                  std::to_string(attempt) + of + ")."});
    } else if (subtype == "compact_boundary") {
        report(AgentEvent::notice{"Claude Code compacted the earlier conversation to free context."});
    }
}

void ClaudeSession::stream(const JSONValue& message) {
    // A sub-agent's streamed text is not shown, just as assistant() leaves out its finished text.
    if (!fromMainAgent(message)) return;
    auto event = message["event"];
    if (!event.object()) return;
    auto type = event["type"].string();
    if (type == "message_start") {
        // Kept as the message id for the deltas that follow, for those that carry none themselves.
        streaming = event["message"]["id"].string().value_or("");
    } else if (type == "content_block_delta") {
        auto delta = event["delta"];
        auto text = delta["text"].string();
        auto index = event["index"].integer();
        if (delta["type"].string() != "text_delta" || !text || text->empty() || !index) return;
        // Has the same form as the item id in assistant(), for example "msg_1/0", so that the
        // finished text can take the place of its deltas.
        auto item = message["api_message_id"].string().value_or(streaming) + "/" + std::to_string(*index);
        report(AgentEvent::messageDelta{item, *text});
    }
}

void ClaudeSession::assistant(const JSONValue& message) {
    auto body = message["message"];
    auto id = body["id"].string();
    // The id only has to tell items apart, so the message's uuid or a random one will do when the
    // body has none.
    if (!id) id = message["uuid"].string();
    if (!id) id = UUID::random().string();
    bool main = fromMainAgent(message);
    if (main) {
        auto reported = body["model"].string();
        // A model already known is kept, and an empty name or one starting with '<' is not
        // accepted as a model. The reset makes identify keep what it has.
        if (!model.empty() || (reported && (reported->empty() || reported->starts_with('<'))))
            reported.reset();
        identify(message, reported);
        beginTurn();
    }
    const auto* blocks = body["content"].array();
    if (!blocks) return;
    for (const auto& block : *blocks) {
        // Counted for each block, even those skipped below, and carried on across messages with
        // the same id. If one message brings a thinking block and the next, with the same id, a
        // text block, they become "id/0" and "id/1".
        auto ordinal = ordinals[*id]++;
        auto item = *id + "/" + std::to_string(ordinal);
        auto type = block["type"].string().value_or("");
        if (type == "text" && main) {
            auto text = block["text"].string();
            if (!text || text->empty()) continue;
            // An API error is not reported as a reply. Its text waits in lastError, where result()
            // uses it if the result itself has no error text.
            if (message["is_api_error_message"].boolean() == true) {
                lastError = TextBound::head(*text, 1200);
                if (message["error"].string() == "rate_limit") {
                    auto info = message["api_error_params"]["rate_limit_info"].value().value_or(JSONValue());
                    auto limit = ClaudeRateLimit::reading(info);
                    // Without readable details a bare limit is reported. Either way it is marked
                    // as reached, whatever status the details give, since the request has already
                    // failed on it.
                    if (!limit) limit = UsageLimit{false, std::nullopt, std::nullopt, "", Date::now(), {}};
                    limit->reached = true;
                    report(AgentEvent::limit{*limit});
                }
            } else {
                report(AgentEvent::message{item, TextBound::head(*text, 200000)});
            }
        } else if (type == "thinking" && main) {
            if (auto text = block["thinking"].string(); text && !text->empty())
                report(AgentEvent::reasoning{item, TextBound::head(*text, 60000)});
        } else if (type == "tool_use") {
            // A call without an id could not be matched to its result, so it is skipped. Unlike
            // text and thinking, a sub-agent's calls are shown.
            if (auto use = block["id"].string())
                toolStarted(*use, block["name"].string().value_or("tool"),
                            block["input"].value().value_or(JSONValue(JSONValue::Object{})), !main);
        }
    }
}

void ClaudeSession::user(const JSONValue& message) {
    // Collected before any is handled, because the number of results decides whether the message's
    // detail can be used.
    std::vector<const JSONValue*> results;
    if (const auto* blocks = message["message"]["content"].array())
        for (const auto& block : *blocks)
            if (block["type"].string() == "tool_result") results.push_back(&block);
    for (const auto* block : results) {
        auto use = (*block)["tool_use_id"].string();
        if (!use) continue;
        bool failed = (*block)["is_error"].boolean().value_or(false);
        bool refused = false;
        // The decision is looked up by the tool-use id. "reject" makes the call count as declined,
        // even if the result is also flagged as an error.
        if (const auto* metas = message["tool_result_meta"].array()) {
            auto meta = std::find_if(metas->begin(), metas->end(),
                                     [&](const JSONValue& entry) { return entry["id"].string() == *use; });
            refused = meta != metas->end() && (*meta)["permission_decision"]["decision"].string() == "reject";
        }
        // The detail belongs to the message as a whole, so with two or more results there is no
        // telling whose it is, and none gets it.
        auto detail = message["tool_use_result"];
        toolFinished(*use, textOf((*block)["content"]), failed, refused,
                     results.size() == 1 && detail ? &*detail : nullptr);
    }
}

void ClaudeSession::result(const JSONValue& message) {
    auto subtype = message["subtype"].string().value_or("");
    auto flag = message["is_error"].boolean();
    // An explicit flag wins over the subtype; without one, anything but "success" is an error.
    bool error = flag ? *flag : subtype != "success";
    std::string text;
    if (error) {
        if (auto result = message["result"].string()) {
            text = *result;
        } else if (const auto* errors = message["errors"].array()) {
            for (const auto& entry : *errors) {
                auto line = entry.string();
                // Entries that are not text or start with '[' are left out: "[x", "a" and "b"
                // leave "a" and "b" on two lines.
                if (!line || line->starts_with('[')) continue;
                if (!text.empty()) text += '\n';
                text += *line;
            }
        }
        // The order of preference is the result's own text, then the API error seen earlier, then
        // a fixed sentence.
        if (text.empty()) text = lastError;
        if (text.empty())
            text = subtype == "error_max_turns"        ? "Claude Code reached its turn limit."
                   : subtype == "error_max_budget_usd" ? "Claude Code reached its spending limit."
                                                       : "Claude Code stopped because of an error.";
        text = TextBound::head(text, 1200);
    }
    // With no turn open there is nothing to end, so an error is only shown as a notice. A success
    // stores an empty text, which clears the earlier error.
    if (!turnActive) {
        lastError = text;
        if (!text.empty()) report(AgentEvent::notice{text});
        return;
    }
    // `text` already holds what was needed from it; left in place, it could explain a later turn's
    // failure.
    lastError.clear();
    identify(message, std::nullopt);
    // A result of Claude Code's own waking (a background task's end; in a resumed session, the end of
    // one the last session left unfinished, answered ahead of the message sent) does not answer the
    // message: until that message's result is in, it ends nothing.
    bool answersMessage = message["origin"]["kind"].string() != "task-notification";
    // The main agent's reply is done, but a sub-agent it sent to the background still works, asks and
    // edits; Claude Code wakes the main agent when it is done, and that reply's result ends the turn.
    if (!stopping && (!background.empty() || (!answersMessage && !replied))) {
        if (answersMessage) replied = true;
        if (auto used = usage(message)) report(AgentEvent::usage{*used});
        return;
    }
    TurnOutcome outcome;
    // An aborted reason means interrupted in every case. While stopping, "error_during_execution"
    // counts as interrupted too, other errors still as failed, and a result without an error as
    // completed.
    if (message["terminal_reason"].string().value_or("").starts_with("aborted"))
        outcome = TurnOutcome::interrupted;
    else if (!stopping)
        outcome = error ? TurnOutcome::failed : TurnOutcome::completed;
    else if (error)
        outcome = subtype == "error_during_execution" ? TurnOutcome::interrupted : TurnOutcome::failed;
    else
        outcome = TurnOutcome::completed;
    if (auto used = usage(message)) report(AgentEvent::usage{*used});
    endTurn(outcome, outcome == TurnOutcome::failed ? text : "");
}

// The order matters: finishLeftovers reads `declined`, so that set is cleared after it. The end is
// reported last, after the leftover calls and with the turn's state already reset.
void ClaudeSession::endTurn(TurnOutcome outcome, std::string message) {
    closePending();
    finishLeftovers();
    declined.clear();
    ordinals.clear();
    background.clear();
    turnActive = false;
    stopping = false;
    replied = false;
    report(AgentEvent::turnEnded{outcome, std::move(message)});
}

std::optional<Usage> ClaudeSession::usage(const JSONValue& message) {
    // Figures by model are summed afresh and returned without touching `spent`; the plain counts
    // further down are added to it instead.
    if (const auto* models = message["modelUsage"].object(); models && !models->empty()) {
        Usage sum;
        std::optional<std::int64_t> largest;
        for (const auto& [name, entry] : *models) {
            auto cached = count(entry["cacheReadInputTokens"]);
            sum.inputTokens +=
                count(entry["inputTokens"]) + cached + count(entry["cacheCreationInputTokens"]);
            sum.cachedInputTokens += cached;
            sum.outputTokens += count(entry["outputTokens"]);
            if (auto window = entry["contextWindow"].integer(); window && (!largest || *window > *largest))
                largest = window;
        }
        sum.totalTokens = sum.inputTokens + sum.outputTokens;
        auto own = message["modelUsage"][model]["contextWindow"].integer();
        // The window of the session's own model is preferred; if it is not listed, the largest of
        // those listed is used.
        sum.contextWindow = own ? own : largest;
        return sum;
    }
    auto counts = message["usage"];
    if (!counts.object()) return std::nullopt;
    auto cached = count(counts["cache_read_input_tokens"]);
    // Input includes cached tokens. With 10 new, 90 read from the cache, 5 written to it and 20
    // output, this adds 105 to input, 90 to cached input and 125 to the total.
    spent.inputTokens +=
        count(counts["input_tokens"]) + cached + count(counts["cache_creation_input_tokens"]);
    spent.cachedInputTokens += cached;
    spent.outputTokens += count(counts["output_tokens"]);
    spent.totalTokens = spent.inputTokens + spent.outputTokens;
    return spent;
}

} // namespace fb
