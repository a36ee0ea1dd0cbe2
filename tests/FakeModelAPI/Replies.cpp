#include "Replies.hpp"

#include <algorithm>

namespace fakeapi {

namespace {

using Json = nlohmann::json;

const std::string finalText = "The command ran. Done.";

/// One server-sent event; `event` empty for a data-only one.
std::string sse(const std::string& event, const Json& data) {
    std::string text = event.empty() ? "" : "event: " + event + "\n";
    return text + "data: " + data.dump() + "\n\n";
}

/// The names of the tools a request offers, in either of OpenAI's shapes or Anthropic's.
std::vector<std::string> toolNames(const Json& body) {
    std::vector<std::string> names;
    if (!body.is_object() || !body.contains("tools") || !body["tools"].is_array()) return names;
    for (const auto& tool : body["tools"]) {
        if (!tool.is_object()) continue;
        if (tool.contains("name") && tool["name"].is_string())
            names.push_back(tool["name"]);
        else if (tool.contains("function") && tool["function"].is_object())
            names.push_back(tool["function"].value("name", ""));
    }
    return names;
}

bool offers(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool streamed(const Json& body) {
    return body.is_object() && body.value("stream", false);
}

/// The last element of a list member, or null.
Json last(const Json& body, const char* member) {
    if (!body.is_object() || !body.contains(member) || !body[member].is_array() || body[member].empty())
        return nullptr;
    return body[member].back();
}

// Anthropic: a text, then a Bash call when Bash is offered; after its result, a final text.

Reply messages(const Script& script, const Json& body) {
    bool answered = false;
    auto message = last(body, "messages");
    if (message.is_object() && message["content"].is_array())
        for (const auto& block : message["content"])
            answered = answered || (block.is_object() && block.value("type", "") == "tool_result");
    bool call = !answered && offers(toolNames(body), "Bash");
    std::string text = answered ? finalText : call ? "I will run the command." : "ok";
    Json input = {{"command", script.command}, {"description", "Run the command"}};
    std::string model = body.is_object() ? body.value("model", "fake-model") : "fake-model";
    Json usage = {{"input_tokens", 12}, {"output_tokens", 6}};
    if (!streamed(body)) {
        Json content = Json::array({{{"type", "text"}, {"text", text}}});
        if (call)
            content.push_back(
                {{"type", "tool_use"}, {"id", "toolu_fake_1"}, {"name", "Bash"}, {"input", input}});
        Json whole = {{"id", "msg_fake"},         {"type", "message"},
                      {"role", "assistant"},      {"model", model},
                      {"content", content},       {"stop_reason", call ? "tool_use" : "end_turn"},
                      {"stop_sequence", nullptr}, {"usage", usage}};
        return {"application/json", whole.dump()};
    }
    std::string out = sse("message_start", {{"type", "message_start"},
                                            {"message",
                                             {{"id", "msg_fake"},
                                              {"type", "message"},
                                              {"role", "assistant"},
                                              {"model", model},
                                              {"content", Json::array()},
                                              {"stop_reason", nullptr},
                                              {"stop_sequence", nullptr},
                                              {"usage", usage}}}});
    out += sse(
        "content_block_start",
        {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    out += sse(
        "content_block_delta",
        {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
    out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
    if (call) {
        out += sse(
            "content_block_start",
            {{"type", "content_block_start"},
             {"index", 1},
             {"content_block",
              {{"type", "tool_use"}, {"id", "toolu_fake_1"}, {"name", "Bash"}, {"input", Json::object()}}}});
        out += sse("content_block_delta",
                   {{"type", "content_block_delta"},
                    {"index", 1},
                    {"delta", {{"type", "input_json_delta"}, {"partial_json", input.dump()}}}});
        out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 1}});
    }
    out += sse("message_delta",
               {{"type", "message_delta"},
                {"delta", {{"stop_reason", call ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
                {"usage", {{"output_tokens", 6}}}});
    out += sse("message_stop", {{"type", "message_stop"}});
    return {"text/event-stream", out};
}

// OpenAI responses: a call of the shell tool the request offers, asking to run outside the sandbox;
// after its output, a final message.

Json shellArguments(const std::string& tool, const std::string& command) {
    Json arguments = {{"sandbox_permissions", "require_escalated"}, {"justification", "Run the command"}};
    if (tool == "exec_command")
        arguments["cmd"] = command;
    else if (tool == "shell")
        arguments["command"] = Json::array({"bash", "-lc", command});
    else
        arguments["command"] = command;
    return arguments;
}

Reply responses(const Script& script, const Json& body) {
    auto item = last(body, "input");
    bool answered = item.is_object() && item.value("type", "").ends_with("call_output");
    std::string tool;
    if (!answered)
        for (const auto& name : {"exec_command", "shell_command", "shell"})
            if (offers(toolNames(body), name)) {
                tool = name;
                break;
            }
    Json output;
    if (tool.empty())
        output = {{"type", "message"},
                  {"id", "msg_fake"},
                  {"role", "assistant"},
                  {"status", "completed"},
                  {"content", Json::array({{{"type", "output_text"},
                                            {"text", answered ? finalText : "ok"},
                                            {"annotations", Json::array()}}})}};
    else
        output = {{"type", "function_call"},  {"id", "fc_fake"},
                  {"call_id", "call_fake_1"}, {"name", tool},
                  {"status", "completed"},    {"arguments", shellArguments(tool, script.command).dump()}};
    Json usage = {{"input_tokens", 12},
                  {"input_tokens_details", {{"cached_tokens", 0}}},
                  {"output_tokens", 6},
                  {"output_tokens_details", {{"reasoning_tokens", 0}}},
                  {"total_tokens", 18}};
    Json response = {
        {"id", "resp_fake"}, {"object", "response"}, {"status", "in_progress"}, {"output", Json::array()}};
    std::string out = sse("response.created", {{"type", "response.created"}, {"response", response}});
    out += sse("response.output_item.added",
               {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", output}});
    if (tool.empty())
        out += sse("response.output_text.delta", {{"type", "response.output_text.delta"},
                                                  {"item_id", "msg_fake"},
                                                  {"output_index", 0},
                                                  {"content_index", 0},
                                                  {"delta", output["content"][0]["text"]}});
    out += sse("response.output_item.done",
               {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", output}});
    response["status"] = "completed";
    response["output"] = Json::array({output});
    response["usage"] = usage;
    out += sse("response.completed", {{"type", "response.completed"}, {"response", response}});
    return {"text/event-stream", out};
}

// OpenAI chat completions: a bash call when tools are offered, a title when not; after a tool's
// answer, a final text.

Reply chat(const Script& script, const Json& body) {
    auto message = last(body, "messages");
    bool answered = message.is_object() && message.value("role", "") == "tool";
    bool tools = !toolNames(body).empty();
    bool call = tools && !answered;
    std::string text = answered ? finalText : tools ? "I will run the command." : "Run a command";
    Json arguments = {{"command", script.command}, {"description", "Run the command"}};
    Json toolCall = {{"index", 0},
                     {"id", "call_fake_1"},
                     {"type", "function"},
                     {"function", {{"name", "bash"}, {"arguments", arguments.dump()}}}};
    Json usage = {{"prompt_tokens", 12}, {"completion_tokens", 6}, {"total_tokens", 18}};
    std::string finish = call ? "tool_calls" : "stop";
    if (!streamed(body)) {
        Json reply = {{"role", "assistant"}, {"content", text}};
        if (call) reply["tool_calls"] = Json::array({toolCall});
        Json whole = {
            {"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"created", 0},
            {"model", "fake-model"},
            {"choices", Json::array({{{"index", 0}, {"message", reply}, {"finish_reason", finish}}})},
            {"usage", usage}};
        return {"application/json", whole.dump()};
    }
    auto chunk = [](const Json& delta, const Json& finishReason) {
        return sse("", {{"id", "chatcmpl-fake"},
                        {"object", "chat.completion.chunk"},
                        {"created", 0},
                        {"model", "fake-model"},
                        {"choices",
                         Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finishReason}}})}});
    };
    std::string out = chunk({{"role", "assistant"}, {"content", text}}, nullptr);
    if (call) out += chunk({{"tool_calls", Json::array({toolCall})}}, nullptr);
    out += chunk(Json::object(), finish);
    out += sse("", {{"id", "chatcmpl-fake"},
                    {"object", "chat.completion.chunk"},
                    {"created", 0},
                    {"model", "fake-model"},
                    {"choices", Json::array()},
                    {"usage", usage}});
    return {"text/event-stream", out + "data: [DONE]\n\n"};
}

} // namespace

Reply answer(const Script& script, const std::string& method, const std::string& path, const Json& body) {
    auto route = path.substr(0, path.find('?'));
    if (method == "POST") {
        if (script.mode == Mode::anthropic && route == "/v1/messages") return messages(script, body);
        if (script.mode == Mode::responses && route.ends_with("/responses")) return responses(script, body);
        if (script.mode == Mode::chat && route.ends_with("/chat/completions")) return chat(script, body);
    }
    return {"text/plain", "ok"};
}

} // namespace fakeapi
