/*
 * Answers model API requests from a script, in the wire format of the chosen mode. `readScript`
 * turns the JSON into turns of steps. For each request `Model::answer` finds the latest prompt,
 * takes the first turn whose text occurs in it, and uses the number of tool results since that
 * prompt as the index of the step. The step becomes an `Answer`, which one of three writers turns
 * into a reply. The place in the script is worked out from the request itself, so sending a
 * conversation again gives the same step; the state that moves on between requests is the counter
 * behind the call ids.
 */
#include "Replies.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace fakeapi {

namespace {

// Sent as the message of a `limit` step's refusal, in both error shapes.
const char* const usedUp = "This request would exceed your account's rate limit.";

using Json = nlohmann::json;

/// What the model answers in one reply: a text and, maybe, one tool call.
struct Answer {
    std::string text;
    std::optional<std::string> call; ///< the call's id
    std::string tool;                ///< the called tool's name
    std::string space;               ///< the namespace the tool is offered in, "" for none
    // Stays null unless there is a call. Anthropic's format carries it as JSON, while both OpenAI
    // formats carry it as a string holding JSON.
    Json arguments;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
};

/// What a request's conversation says since the user's latest prompt.
struct Conversation {
    std::string prompt;
    std::size_t results = 0; ///< tool results since the prompt
};

/// One server-sent event; `event` empty for a data-only one.
std::string sse(const std::string& event, const Json& data) {
    std::string text = event.empty() ? "" : "event: " + event + "\n";
    return text + "data: " + data.dump() + "\n\n";
}

// Gives null for a missing name and for a value that is not an object, so lookups can be nested
// without checks between them. The result refers into `value`, which must outlive it.
const Json& member(const Json& value, const char* name) {
    // Static because a reference to it is returned.
    static const Json null;
    if (!value.is_object()) return null;
    auto found = value.find(name);
    return found == value.end() ? null : *found;
}

// Anything but a string, null included, reads as "", so callers test for emptiness instead of
// type.
std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

/// The text of a message's content: a string, or the text of its parts, whatever their type is called.
std::string contentText(const Json& content) {
    // Each part adds a newline, even one without text: parts "a" and "b" give "a\nb\n". Turns are
    // matched by substring, so the extra newlines do not stop a match within one part.
    if (content.is_string()) return content;
    std::string text;
    if (content.is_array())
        for (const auto& part : content)
            text += textOf(member(part, "text")) + "\n";
    return text;
}

/// The names of the tools a request offers, in either of OpenAI's shapes or Anthropic's.
std::vector<std::string> toolNames(const Json& body) {
    // A tool without a name in either place still adds "", so the list is empty just when the
    // request has no tools. `Model::answer` relies on that. A namespace adds its own name here and
    // not those of the tools inside it.
    std::vector<std::string> names;
    const auto& tools = member(body, "tools");
    if (!tools.is_array()) return names;
    for (const auto& tool : tools) {
        if (auto name = textOf(member(tool, "name")); !name.empty())
            names.push_back(name);
        else
            names.push_back(textOf(member(member(tool, "function"), "name")));
    }
    return names;
}

bool offers(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

/// A tool the request offers: its name, the namespace it is offered in ("" for none), and the names of its
/// parameters.
struct Offered {
    std::string name;
    std::string space;
    std::vector<std::string> parameters;
};

/// The first of the tools named that the request offers, at the top or inside a namespace (Codex offers
/// its sub-agent tools in one).
std::optional<Offered> offered(const Json& body, const std::vector<std::string>& wanted) {
    // Flattens the offered tools into one list first, so that the order of `wanted` decides and
    // not the order in the request. With "Agent" before "Task" in `wanted`, a request listing Task
    // and then Agent gives Agent.
    std::vector<Offered> all;
    auto add = [&](const Json& tool, const std::string& space) {
        const auto& function = member(tool, "function");
        std::string name = textOf(member(tool, "name"));
        if (name.empty()) name = textOf(member(function, "name"));
        // A copy, because it is replaced below while the places a schema can be in are tried in
        // turn: Anthropic's `input_schema`, then `parameters` on the tool, then `parameters`
        // inside `function`.
        Json schema = member(tool, "input_schema");
        if (schema.is_null()) schema = member(tool, "parameters");
        if (schema.is_null()) schema = member(function, "parameters");
        Offered entry{name, space, {}};
        if (const auto& properties = member(schema, "properties"); properties.is_object())
            for (const auto& [key, value] : properties.items())
                entry.parameters.push_back(key);
        all.push_back(std::move(entry));
    };
    if (const auto& tools = member(body, "tools"); tools.is_array())
        for (const auto& tool : tools) {
            // Goes one level deep. The namespace itself is not added, but its name is kept with
            // each tool inside, since a call has to name it again.
            if (textOf(member(tool, "type")) == "namespace" && member(tool, "tools").is_array())
                for (const auto& inner : tool["tools"])
                    add(inner, textOf(member(tool, "name")));
            else
                add(tool, "");
        }
    for (const auto& name : wanted)
        for (const auto& tool : all)
            if (tool.name == name) return tool;
    return std::nullopt;
}

/// The arguments of a call of the sub-agent tool: the task, and a description and the general agent
/// where the tool takes them.
Json agentArguments(Mode mode, const Offered& tool, const std::string& task) {
    // Fills just the parameters that the tool's schema names. A tool taking `prompt` and
    // `description` gets both, one taking `message` gets the task there, and parameters not known
    // here are left out.
    Json arguments = Json::object();
    for (const auto& parameter : tool.parameters) {
        if (parameter == "prompt" || parameter == "message")
            arguments[parameter] = task;
        else if (parameter == "description")
            arguments[parameter] = "Delegated task";
        else if (parameter == "subagent_type" && mode == Mode::chat)
            arguments[parameter] = "general";
    }
    return arguments;
}

/// The id of the sub-agent the conversation last spawned: the "agent_id" of the latest call output that
/// names one; "" when none does.
std::string lastSpawned(const Json& body) {
    // `input` belongs to the responses format, so a body without such a list gives "".
    const auto& input = member(body, "input");
    if (!input.is_array()) return {};
    for (auto item = input.rbegin(); item != input.rend(); ++item) {
        // Matches by ending, so outputs of different kinds of call count, such as
        // `function_call_output`.
        if (!textOf(member(*item, "type")).ends_with("_call_output")) continue;
        // Parsed without exceptions, because most commands print plain text. A failed parse is not
        // an object, so `member` gives null and the search goes on to older outputs.
        auto output = Json::parse(textOf(member(*item, "output")), nullptr, false);
        if (auto id = textOf(member(output, "agent_id")); !id.empty()) return id;
    }
    return {};
}

bool streamed(const Json& body) {
    const auto& stream = member(body, "stream");
    return stream.is_boolean() && stream.get<bool>();
}

// Walks back from the newest message, counting tool results until it meets the user's prompt. For
// prompt, call, result, call, result it returns that prompt with 2 results, which selects the
// third reply. Results older than the prompt are not counted, so each new prompt starts its turn
// at the first reply. With no prompt found, the text stays empty and the count covers the whole
// list.
Conversation conversation(Mode mode, const Json& body) {
    Conversation found;
    const auto& list = member(body, mode == Mode::responses ? "input" : "messages");
    if (!list.is_array()) return found;
    for (auto message = list.rbegin(); message != list.rend(); ++message) {
        std::string role = textOf(member(*message, "role"));
        const auto& content = member(*message, "content");
        if (mode == Mode::anthropic) {
            // Claude Code sends the user's text in the message of the last results, and notes of its own
            // as system reminders beside them.
            if (role != "user") continue;
            // Content that is a plain string has no result blocks to count, so it is the prompt as
            // it stands.
            if (!content.is_array()) {
                found.prompt = textOf(content);
                return found;
            }
            // Blocks are read backwards too. A result followed by a system reminder counts as one
            // result and the search goes on; a result followed by other text makes that text a new
            // prompt with no results yet.
            for (auto block = content.rbegin(); block != content.rend(); ++block) {
                std::string type = textOf(member(*block, "type"));
                std::string text = textOf(member(*block, "text"));
                if (type == "tool_result") {
                    ++found.results;
                } else if (type == "text" && !text.starts_with("<system-reminder>")) {
                    found.prompt = text;
                    return found;
                }
            }
            // This message held results or reminders alone, so the prompt is in an older one.
            continue;
        }
        if (mode == Mode::chat) {
            // In this format each result is a message of its own with the role `tool`.
            if (role == "tool") ++found.results;
            if (role != "user") continue;
        } else {
            std::string type = textOf(member(*message, "type"));
            if (type.ends_with("_call_output")) ++found.results;
            // Results and calls are items of the same list as messages. A user item without a type
            // is accepted as a message; any other type is passed over.
            if (role != "user" || (!type.empty() && type != "message")) continue;
        }
        found.prompt = contentText(content);
        return found;
    }
    return found;
}

/// The shell tool's arguments in the shape each harness's tool takes.
Json shellArguments(Mode mode, const std::string& tool, const Step& step) {
    // The mode settles the shape for Anthropic and chat. In responses mode the tool's name does,
    // as its shell tools take the command differently.
    const std::string& command = step.text;
    if (mode == Mode::anthropic || mode == Mode::chat)
        return {{"command", command}, {"description", "Run the command"}};
    Json arguments = Json::object();
    // Must come before the command is added, because this assignment replaces the whole object.
    if (step.escalates)
        arguments = {{"sandbox_permissions", "require_escalated"}, {"justification", "Run the command"}};
    // For the command `ls`, `exec_command` gets the string in `cmd`, `shell` gets the list bash,
    // -lc, ls, and `shell_command` gets the string in `command`.
    if (tool == "exec_command")
        arguments["cmd"] = command;
    else if (tool == "shell")
        arguments["command"] = Json::array({"bash", "-lc", command});
    else
        arguments["command"] = command;
    return arguments;
}

/// The shell tool of the request, by the names each harness gives it; "" when it offers none.
std::string shellTool(Mode mode, const std::vector<std::string>& names) {
    // The order of the candidates decides when a request offers several. Names are matched
    // exactly, so "Bash" and "bash" are different tools.
    const std::vector<std::string> candidates =
        mode == Mode::anthropic ? std::vector<std::string>{"Bash"}
        : mode == Mode::chat    ? std::vector<std::string>{"bash"}
                                : std::vector<std::string>{"exec_command", "shell_command", "shell"};
    for (const auto& name : candidates)
        if (offers(names, name)) return name;
    return {};
}

// Anthropic's messages.

Reply messages(const Answer& answer, const Json& body, bool holds) {
    // The model the client asked for is named back to it, with a made-up name when the request has
    // none.
    std::string model = textOf(member(body, "model"));
    if (model.empty()) model = "fake-model";
    Json usage = {{"input_tokens", answer.inputTokens}, {"output_tokens", answer.outputTokens}};
    std::string stop = answer.call ? "tool_use" : "end_turn";
    // Used in two ways: a whole reply fills in its content and stop reason below, while a stream
    // sends it as it is, empty and without a stop reason, in its first event.
    Json start = {
        {"id", "msg_fake"},         {"type", "message"},      {"role", "assistant"},      {"model", model},
        {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr}, {"usage", usage}};
    // A held reply without streaming still gets its full body. The `holds` flag tells the server
    // to keep the connection open after it, so the client cannot take the end of the connection as
    // the end of the reply.
    if (!streamed(body)) {
        Json content = Json::array({{{"type", "text"}, {"text", answer.text}}});
        if (answer.call)
            content.push_back({{"type", "tool_use"},
                               {"id", *answer.call},
                               {"name", answer.tool},
                               {"input", answer.arguments}});
        start["content"] = content;
        start["stop_reason"] = stop;
        return {"application/json", start.dump(), {}, holds, ""};
    }
    std::string out = sse("message_start", {{"type", "message_start"}, {"message", start}});
    // Stops after the opening event, so the client sees a reply that has begun and does not
    // finish.
    if (holds) return {"text/event-stream", out, {}, true, ""};
    // The text block is sent even when a tool is called, so text has index 0 and a call index 1.
    out += sse(
        "content_block_start",
        {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    out += sse("content_block_delta", {{"type", "content_block_delta"},
                                       {"index", 0},
                                       {"delta", {{"type", "text_delta"}, {"text", answer.text}}}});
    out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    if (answer.call) {
        // The input starts as an empty object. The real arguments follow as text in the next
        // event, in one piece, and the client parses them once the block stops.
        out += sse("content_block_start", {{"type", "content_block_start"},
                                           {"index", 1},
                                           {"content_block",
                                            {{"type", "tool_use"},
                                             {"id", *answer.call},
                                             {"name", answer.tool},
                                             {"input", Json::object()}}}});
        out += sse("content_block_delta",
                   {{"type", "content_block_delta"},
                    {"index", 1},
                    {"delta", {{"type", "input_json_delta"}, {"partial_json", answer.arguments.dump()}}}});
        out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 1}});
    }
    // In a stream the stop reason arrives here, after the blocks. `tool_use` is what tells the
    // client to run the call and come back with its result.
    out += sse("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", answer.outputTokens}}}});
    out += sse("message_stop", {{"type", "message_stop"}});
    return {"text/event-stream", out, {}, false, ""};
}

// OpenAI's responses.

Reply responses(const Answer& answer, bool holds) {
    // Holds one output item, the call or the message, so the text of an answer with a call is not
    // sent. `stream` is not looked at: the reply is an event stream either way.
    Json output;
    if (answer.call) {
        // The item and the call have separate ids. Call `call_fake_3` gives the item
        // `fc_call_fake_3`, and the client's result refers to the call's id.
        output = {{"type", "function_call"}, {"id", "fc_" + *answer.call},
                  {"call_id", *answer.call}, {"name", answer.tool},
                  {"status", "completed"},   {"arguments", answer.arguments.dump()}};
        // Left out for a tool offered at the top, so the client sees the field just when it
        // offered a namespace.
        if (!answer.space.empty()) output["namespace"] = answer.space;
    } else
        output = {{"type", "message"},
                  {"id", "msg_fake"},
                  {"role", "assistant"},
                  {"status", "completed"},
                  {"content",
                   Json::array(
                       {{{"type", "output_text"}, {"text", answer.text}, {"annotations", Json::array()}}})}};
    Json response = {
        {"id", "resp_fake"}, {"object", "response"}, {"status", "in_progress"}, {"output", Json::array()}};
    std::string out = sse("response.created", {{"type", "response.created"}, {"response", response}});
    // A held reply ends with the response still `in_progress` and without output.
    if (holds) return {"text/event-stream", out, {}, true, ""};
    // The item is already whole here, and the same value is sent again when it is done.
    out += sse("response.output_item.added",
               {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", output}});
    // A call has no text delta; its arguments reach the client inside the item.
    if (!answer.call)
        out += sse("response.output_text.delta", {{"type", "response.output_text.delta"},
                                                  {"item_id", "msg_fake"},
                                                  {"output_index", 0},
                                                  {"content_index", 0},
                                                  {"delta", answer.text}});
    out += sse("response.output_item.done",
               {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", output}});
    // The object from the first event is completed and reused, so both events carry the same
    // response id.
    response["status"] = "completed";
    response["output"] = Json::array({output});
    response["usage"] = {{"input_tokens", answer.inputTokens},
                         {"input_tokens_details", {{"cached_tokens", 0}}},
                         {"output_tokens", answer.outputTokens},
                         {"output_tokens_details", {{"reasoning_tokens", 0}}},
                         {"total_tokens", answer.inputTokens + answer.outputTokens}};
    out += sse("response.completed", {{"type", "response.completed"}, {"response", response}});
    return {"text/event-stream", out, {}, false, ""};
}

// OpenAI's chat completions.

Reply chat(const Answer& answer, const Json& body, bool holds) {
    // The total is computed here because this format reports it beside its parts: 12 and 6 give
    // 18.
    Json usage = {{"prompt_tokens", answer.inputTokens},
                  {"completion_tokens", answer.outputTokens},
                  {"total_tokens", answer.inputTokens + answer.outputTokens}};
    // Built once for both forms. A whole reply puts it in the message, a stream in one chunk with
    // the arguments complete.
    Json toolCall;
    if (answer.call)
        toolCall = {{"index", 0},
                    {"id", *answer.call},
                    {"type", "function"},
                    {"function", {{"name", answer.tool}, {"arguments", answer.arguments.dump()}}}};
    std::string finish = answer.call ? "tool_calls" : "stop";
    // The fields shared by a whole reply and a chunk. The caller adds `object`, which is where the
    // two differ.
    auto whole = [&](const Json& choices) {
        return Json{{"id", "chatcmpl-fake"}, {"created", 0}, {"model", "fake-model"}, {"choices", choices}};
    };
    if (!streamed(body)) {
        Json reply = {{"role", "assistant"}, {"content", answer.text}};
        if (answer.call) reply["tool_calls"] = Json::array({toolCall});
        Json completion = whole(Json::array({{{"index", 0}, {"message", reply}, {"finish_reason", finish}}}));
        completion["object"] = "chat.completion";
        completion["usage"] = usage;
        return {"application/json", completion.dump(), {}, holds, ""};
    }
    // The finish reason is null on each chunk but the one that ends the choice.
    auto chunk = [&](const Json& delta, const Json& finishReason) {
        Json data = whole(Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}}}));
        data["object"] = "chat.completion.chunk";
        return sse("", data);
    };
    // The first chunk gives the role with empty content, and a held reply stops after it.
    std::string out = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
    if (holds) return {"text/event-stream", out, {}, true, ""};
    out += chunk({{"content", answer.text}}, nullptr);
    if (answer.call) out += chunk({{"tool_calls", Json::array({toolCall})}}, nullptr);
    out += chunk(Json::object(), finish);
    // Usage comes in a chunk of its own with no choices, after the one with the finish reason, so
    // a client that stops reading there misses the counts.
    Json last = whole(Json::array());
    last["object"] = "chat.completion.chunk";
    last["usage"] = usage;
    out += sse("", last);
    // The end mark is not JSON, so it is written directly and not through `sse`.
    return {"text/event-stream", out + "data: [DONE]\n\n", {}, false, ""};
}

// The members are tried in this order and the first one present decides: an entry with both "say"
// and "run" is a "say". A text that is not a string is read as "", while an entry with none of the
// members is refused.
Step step(const Json& entry) {
    if (!entry.is_object()) throw std::invalid_argument("a reply must be an object");
    Step made;
    if (entry.contains("say")) {
        made.text = textOf(entry["say"]);
    } else if (entry.contains("run")) {
        made.kind = Step::Kind::run;
        made.text = textOf(entry["run"]);
    } else if (entry.contains("hold")) {
        made.kind = Step::Kind::hold;
    } else if (entry.contains("agent")) {
        made.kind = Step::Kind::agent;
        made.text = textOf(entry["agent"]);
    } else if (entry.contains("wait")) {
        made.kind = Step::Kind::wait;
    } else if (entry.contains("write")) {
        made.kind = Step::Kind::write;
        made.text = textOf(entry["write"]);
        made.content = textOf(member(entry, "content"));
    } else if (entry.contains("limit")) {
        made.kind = Step::Kind::limit;
    } else {
        throw std::invalid_argument(
            "a reply needs \"say\", \"run\", \"hold\", \"agent\", \"wait\", \"write\" or \"limit\"");
    }
    // A value that is not true or false is ignored and leaves the default in place.
    if (const auto& escalates = member(entry, "escalates"); escalates.is_boolean())
        made.escalates = escalates.get<bool>();
    const auto& usage = member(entry, "usage");
    // Each count falls back by itself, so a usage with just "input" 100 gives 100 and 6. The type
    // check also makes sure the key exists before the constant object is indexed.
    made.inputTokens = member(usage, "input").is_number_integer() ? usage["input"].get<std::int64_t>() : 12;
    made.outputTokens = member(usage, "output").is_number_integer() ? usage["output"].get<std::int64_t>() : 6;
    const auto& headers = member(entry, "headers");
    if (headers.is_object())
        for (const auto& [name, value] : headers.items())
            made.headers[name] = value.is_string() ? value.get<std::string>() : value.dump();
    return made;
}

} // namespace

// Throws `std::invalid_argument` at the first entry with the wrong shape, so a mistake in a script
// shows when it is loaded and not in the middle of a conversation. The order of the turns is kept,
// as the first match wins.
std::vector<Turn> readScript(const Json& script) {
    if (!script.is_array()) throw std::invalid_argument("the script must be a list of turns");
    std::vector<Turn> turns;
    for (const auto& entry : script) {
        // A missing "when" becomes "", which occurs in every prompt. Such a turn takes whatever
        // reaches it, so turns listed after it are not used.
        Turn turn{textOf(member(entry, "when")), {}};
        const auto& replies = member(entry, "replies");
        if (!replies.is_array() || replies.empty()) throw std::invalid_argument("a turn needs its replies");
        for (const auto& reply : replies)
            turn.replies.push_back(step(reply));
        turns.push_back(std::move(turn));
    }
    return turns;
}

// The counter goes up before it is used and is shared by the whole model, so ids do not repeat
// across conversations. It is called just after a tool has been found, so a step without its tool
// uses up no number.
std::string Model::nextCall() {
    return (mode == Mode::anthropic ? "toolu_fake_" : "call_fake_") + std::to_string(++calls);
}

Reply Model::answer(const std::string& method, const std::string& path, const Json& body) {
    // Drops the query, so `/v1/messages?beta=true` still matches the exact comparison below.
    // Without a question mark the whole path is kept.
    auto route = path.substr(0, path.find('?'));
    // Anthropic's path must match in full. The other two are matched by their ending, so a client
    // may put any base path before them.
    bool handled = method == "POST" && (mode == Mode::anthropic   ? route == "/v1/messages"
                                        : mode == Mode::responses ? route.ends_with("/responses")
                                                                  : route.ends_with("/chat/completions"));
    // Other requests get a plain "ok" and leave both the script and the call counter alone.
    if (!handled) return {"text/plain", "ok", {}, false, "other"};

    auto names = toolNames(body);
    Answer answer;
    Step reply;
    // A request without tools is taken as one beside the agent's conversation. It gets a fixed
    // text and does not look at the script, so it cannot use up or disturb a turn.
    bool aside = names.empty();
    if (aside) {
        reply.text = "Scripted task";
    } else {
        auto said = conversation(mode, body);
        // The prompt has to contain the turn's text, not equal it, so "fix" also matches "please
        // fix this".
        auto turn = std::find_if(turns.begin(), turns.end(), [&](const Turn& each) {
            return said.prompt.find(each.when) != std::string::npos;
        });
        if (turn == turns.end())
            reply.text = "Nothing is scripted for that.";
        else if (said.results < turn->replies.size())
            reply = turn->replies[said.results];
        else
            reply.text = "The script has no more replies.";
    }
    // Returns before any writer runs, so the refusal is plain JSON even for a request that asked
    // for a stream. The header tells the client not to try again by itself, which would repeat the
    // request in the log.
    if (reply.kind == Step::Kind::limit) {
        Json refusal =
            mode == Mode::anthropic
                ? Json{{"type", "error"}, {"error", {{"type", "rate_limit_error"}, {"message", usedUp}}}}
                : Json{{"error", {{"type", "usage_limit_reached"}, {"message", usedUp}}}};
        return {"application/json", refusal.dump(), {{"x-should-retry", "false"}}, false, "limit", 429};
    }
    answer.text = reply.text;
    answer.inputTokens = reply.inputTokens;
    answer.outputTokens = reply.outputTokens;
    // The start value for the log. The tool steps below replace it once they have made a call, so
    // a step whose tool was not offered is logged as "say", with the reason in its text.
    std::string summary = aside ? "aside" : reply.kind == Step::Kind::hold ? "hold" : "say";
    // The step's text is the command here, so `answer.text` is replaced in both branches and the
    // command does not appear as speech.
    if (reply.kind == Step::Kind::run) {
        answer.tool = shellTool(mode, names);
        if (answer.tool.empty()) {
            answer.text = "No shell tool was offered.";
        } else {
            answer.text = "I will run the command.";
            answer.call = nextCall();
            answer.arguments = shellArguments(mode, answer.tool, reply);
            summary = "run " + *answer.call;
        }
    }
    if (reply.kind == Step::Kind::agent || reply.kind == Step::Kind::wait) {
        bool spawn = reply.kind == Step::Kind::agent;
        // One code path serves both steps, as they differ in the tool names tried and in the
        // arguments. The names cover several harnesses, and the first one offered is used.
        auto tool = offered(body, spawn ? std::vector<std::string>{"Agent", "Task", "task", "spawn_agent"}
                                        : std::vector<std::string>{"wait_agent"});
        if (!tool) {
            answer.text = spawn ? "No sub-agent tool was offered." : "No tool to wait with was offered.";
        } else {
            answer.text = spawn ? "I will delegate the task." : "I will wait for the sub-agent.";
            answer.call = nextCall();
            answer.tool = tool->name;
            // Passed on so that the responses format can name the namespace. The run and write
            // steps leave it empty.
            answer.space = tool->space;
            answer.arguments =
                spawn ? agentArguments(mode, *tool, reply.text)
                      : Json{{"targets", Json::array({lastSpawned(body)})}, {"timeout_ms", 300000}};
            summary = (spawn ? "agent " : "wait ") + *answer.call;
        }
    }
    if (reply.kind == Step::Kind::write) {
        // Claude Code's Write and OpenCode's write; Codex writes through patches only.
        auto tool = offered(body, {"Write", "write"});
        if (!tool) {
            answer.text = "No tool to write with was offered.";
        } else {
            answer.text = "I will write the file.";
            answer.call = nextCall();
            answer.tool = tool->name;
            // The path goes under the name that fits the tool found: `file_path` for `Write`,
            // `filePath` for `write`.
            answer.arguments = {{tool->name == "Write" ? "file_path" : "filePath", reply.text},
                                {"content", reply.content}};
            summary = "write " + *answer.call;
        }
    }
    bool holds = reply.kind == Step::Kind::hold;
    Reply out = mode == Mode::anthropic   ? messages(answer, body, holds)
                : mode == Mode::responses ? responses(answer, holds)
                                          : chat(answer, body, holds);
    // The writers return both of these empty, so they are filled in here, once for all three
    // formats. This replaces the headers and does not merge them.
    out.headers = reply.headers;
    out.summary = summary;
    return out;
}

} // namespace fakeapi
