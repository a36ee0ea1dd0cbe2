// fake-model-api's replies, as the vendors give them: every tool call has an id of its own, and a tool
// result closes its call, so the script moves on; a new prompt starts its own turn.

#include "tests/FakeModelAPI/Replies.hpp"

#include <gtest/gtest.h>

namespace fakeapi {
namespace {

using Json = nlohmann::json;

/// A conversation in one vendor's shape.
struct Shape {
    Mode mode;
    std::string path;
    Json tools;
    std::function<Json(const std::string&)> prompt;
    std::function<Json(const std::string&)> call;
    std::function<Json(const std::string&)> result;
    std::string list; ///< the member that holds the conversation
};

const Shape shapes[] = {
    {Mode::anthropic, "/v1/messages", Json::array({{{"name", "Bash"}}}),
     [](const std::string& text) {
         return Json{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}};
     },
     [](const std::string& id) {
         return Json{{"role", "assistant"},
                     {"content", Json::array({{{"type", "tool_use"}, {"id", id}, {"name", "Bash"}}})}};
     },
     [](const std::string& id) {
         // Claude Code adds notes of its own beside a result.
         return Json{{"role", "user"},
                     {"content",
                      Json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "ok"}},
                                   {{"type", "text"}, {"text", "<system-reminder>x</system-reminder>"}}})}};
     },
     "messages"},
    {Mode::chat, "/v1/chat/completions",
     Json::array({{{"type", "function"}, {"function", {{"name", "bash"}}}}}),
     [](const std::string& text) {
         return Json{{"role", "user"}, {"content", text}};
     },
     [](const std::string& id) {
         return Json{{"role", "assistant"}, {"tool_calls", Json::array({{{"id", id}}})}};
     },
     [](const std::string& id) {
         return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", "ok"}};
     },
     "messages"},
    {Mode::responses, "/v1/responses", Json::array({{{"type", "function"}, {"name", "exec_command"}}}),
     [](const std::string& text) {
         return Json{{"type", "message"},
                     {"role", "user"},
                     {"content", Json::array({{{"type", "input_text"}, {"text", text}}})}};
     },
     [](const std::string& id) {
         return Json{{"type", "function_call"}, {"call_id", id}};
     },
     [](const std::string& id) {
         return Json{{"type", "function_call_output"}, {"call_id", id}, {"output", "ok"}};
     },
     "input"},
};

const char* const script = R"([{"when": "again", "replies": [{"run": "echo again"}, {"say": "Again done."}]},
                               {"when": "", "replies": [{"run": "echo hi"}, {"hold": true}]}])";

TEST(FakeModelAPI, EveryCallHasItsOwnIdAndItsResultMovesTheTurnOn) {
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.path);
        Model model(shape.mode, readScript(Json::parse(script)));
        auto ask = [&](const Json& conversation) {
            return model.answer("POST", shape.path,
                                {{"stream", true}, {"tools", shape.tools}, {shape.list, conversation}});
        };
        std::string prefix = shape.mode == Mode::anthropic ? "toolu_fake_" : "call_fake_";
        Json first = Json::array({shape.prompt("Create out.txt")});

        auto call = ask(first);
        EXPECT_EQ(call.summary, "run " + prefix + "1");
        EXPECT_NE(call.body.find(prefix + "1"), std::string::npos);
        EXPECT_NE(call.body.find("echo hi"), std::string::npos);
        // A retried request gets the same step, under a new id.
        EXPECT_EQ(ask(first).summary, "run " + prefix + "2");

        Json answered = first;
        answered.push_back(shape.call(prefix + "1"));
        answered.push_back(shape.result(prefix + "1"));
        auto held = ask(answered);
        EXPECT_EQ(held.summary, "hold");
        EXPECT_TRUE(held.holds);

        // A new prompt in the same conversation starts its own turn.
        Json followUp = answered;
        followUp.push_back(shape.prompt("Do it again"));
        EXPECT_EQ(ask(followUp).summary, "run " + prefix + "3");
        followUp.push_back(shape.call(prefix + "3"));
        followUp.push_back(shape.result(prefix + "3"));
        auto said = ask(followUp);
        EXPECT_EQ(said.summary, "say");
        EXPECT_NE(said.body.find("Again done."), std::string::npos);

        // A request without tools (a title, a summary) is answered aside of the script.
        EXPECT_EQ(model.answer("POST", shape.path, {{shape.list, first}}).summary, "aside");
    }
}

TEST(FakeModelAPI, RepliesCarryTheirUsageAndHeaders) {
    auto turns = readScript(Json::parse(
        R"([{"when": "", "replies": [{"say": "Hi.", "usage": {"input": 2000, "output": 7},
                                      "headers": {"x-codex-primary-used-percent": "12"}}]}])"));
    Model model(Mode::responses, turns);
    auto reply =
        model.answer("POST", "/v1/responses",
                     {{"tools", shapes[2].tools}, {"input", Json::array({shapes[2].prompt("Hello")})}});
    EXPECT_EQ(reply.headers.at("x-codex-primary-used-percent"), "12");
    EXPECT_NE(reply.body.find("\"input_tokens\":2000"), std::string::npos);
    EXPECT_NE(reply.body.find("\"output_tokens\":7"), std::string::npos);

    EXPECT_THROW(readScript(Json::parse(R"([{"when": "", "replies": [{"think": "x"}]}])")),
                 std::invalid_argument);
    EXPECT_THROW(readScript(Json::parse(R"({"replies": []})")), std::invalid_argument);
}

} // namespace
} // namespace fakeapi
