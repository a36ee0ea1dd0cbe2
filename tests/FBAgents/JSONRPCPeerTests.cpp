/*
 * Checks how JSONRPCPeer frames what it sends, sorts what it receives and reports calls that fail.
 * The first three tests run a shell script as the agent, talk to it from a coroutine given to
 * `run`, and compare the results once that has returned. Each `read` in a script takes one frame,
 * and a peer numbers its requests from 1, so adding or moving a call shifts the ids that the
 * script must answer with. The last two tests need no process and pass text straight to `failure`
 * and `read`.
 */
#include "AgentPeer.hpp"

#include "FBAgents/JSONRPCPeer.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace fb {
namespace {

using namespace std::string_literals;

using namespace std::chrono_literals;
using Incoming = JSONRPCPeer::Incoming;

class JSONRPCPeerTest : public testing::SessionRunTest {
protected:
    /// A peer speaking to a shell script that plays the agent.
    std::shared_ptr<JSONRPCPeer> agent(const std::string& script, bool versioned = false) {
        // The script runs in the temporary folder, so a relative name such as `sent` can be read
        // back through `temp`.
        auto process = std::make_shared<LineProcess>("/bin/sh", std::vector<std::string>{"-c", script},
                                                     temp.path, Environment{{"PATH", "/usr/bin:/bin"}}, '\n',
                                                     "rpc-test", io.get_executor());
        return JSONRPCPeer::make(process, versioned, io.get_executor());
    }

    // Turns a call's outcome into text that can be compared: the description of the HostError it
    // threw, or "no failure" when it returned. The awaitable is moved because it can be awaited
    // only once.
    static asio::awaitable<std::string> failureOf(asio::awaitable<JSONValue> call) {
        try {
            co_await std::move(call);
        } catch (const HostError& error) {
            co_return error.description;
        }
        co_return "no failure";
    }

    test::TempFolder temp;
};

TEST_F(JSONRPCPeerTest, WritesFramesWithAndWithoutTheVersion) {
    // The agent records every frame and answers its first request with a floating-point id.
    const std::string script =
        "while read -r line; do printf '%s\\n' \"$line\" >> sent; "
        "case \"$line\" in *initialize*) echo '{\"id\":1.0,\"result\":{\"ok\":true}}';; esac; "
        "done";
    // The answer's id is 1.0 while the request went out with 1, so the call returns only if the
    // two count as equal.
    for (bool versioned : {false, true}) {
        auto peer = agent(script, versioned);
        JSONValue result;
        run([&]() -> asio::awaitable<void> {
            result = co_await peer->call("initialize"s, JSONValue::Object{}, 5s);
            co_await peer->notify("initialized"s);
            auto answer = JSONValue::makeObject({{"b", 1}, {"a", "x/y"}});
            co_await peer->respond(JSONValue("7"s), answer);
            co_await peer->reject(JSONValue(5), "nope"s);
            // Closing the agent's input lets its read loop end, and draining the incoming stream
            // waits for that. Without the wait `sent` could be read before the script had recorded
            // the last frames.
            peer->process().terminate(2);
            while (co_await peer->incoming().next()) {
            }
        });
        EXPECT_EQ(result, JSONValue::makeObject({{"ok", true}}));
        // Members are written in alphabetical order, even where the object was built as b, a. The
        // version member therefore follows `id` in most frames but comes first in the
        // notification, which has no id, and last in the rejection, after `error` and `id`.
        std::string v = versioned ? R"("jsonrpc":"2.0",)" : "";
        EXPECT_EQ(temp.read("sent"), R"({"id":1,)" + v +
                                         R"("method":"initialize","params":{}})"
                                         "\n"
                                         "{" +
                                         (versioned ? std::string(R"("jsonrpc":"2.0",)") : "") +
                                         R"("method":"initialized"})"
                                         "\n"
                                         R"({"id":"7",)" +
                                         v +
                                         R"("result":{"a":"x/y","b":1}})"
                                         "\n"
                                         R"({"error":{"code":-32601,"message":"nope"},"id":5)" +
                                         (versioned ? std::string(R"(,"jsonrpc":"2.0")") : "") + "}\n");
        // The script appends to `sent`, so the second pass would otherwise find the first pass's
        // frames in front of its own.
        std::filesystem::remove(temp / "sent");
    }
}

TEST_F(JSONRPCPeerTest, SortsTheAgentsMessagesIntoNotificationsRequestsAndReplies) {
    // Of the eight lines three get through. A null id makes "a" a notification, and the text id
    // "3" makes "b" a request. The non-JSON line, the array, the answer with the text id "1" and
    // the answer without an id are dropped. The error for id 1 settles the posted request, so the
    // later result for the same id finds nothing waiting.
    auto peer =
        agent("read -r line; "
              "echo '{\"method\":\"a\",\"id\":null}'; "
              "echo '{\"method\":\"b\",\"id\":\"3\",\"params\":{\"x\":1}}'; "
              "echo 'not json'; echo '[1]'; echo '{\"id\":\"1\",\"result\":2}'; echo '{\"result\":2}'; "
              "echo '{\"id\":1,\"error\":{\"message\":\"M\",\"data\":{\"details\":\"D\"}}}'; "
              "echo '{\"id\":1,\"result\":\"late duplicate\"}'");
    std::vector<Incoming> messages;
    std::optional<std::int64_t> id;
    run([&]() -> asio::awaitable<void> {
        // `post` gives back the request's id without waiting for the answer, which then arrives
        // through `incoming` as a reply carrying that id.
        id = co_await peer->post("work"s, JSONValue::Object{});
        while (auto message = co_await peer->incoming().next())
            messages.push_back(*message);
    });
    EXPECT_EQ(id, 1);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], (Incoming{Incoming::notification{"a", JSONValue()}}));
    EXPECT_EQ(messages[1],
              (Incoming{Incoming::request{JSONValue("3"), "b", JSONValue::makeObject({{"x", 1}})}}));
    EXPECT_EQ(messages[2], (Incoming{Incoming::reply{1, JSONValue(), "M: D"}}));
}

TEST_F(JSONRPCPeerTest, CallsFailOnErrorsTimeOutsAndTheAgentsExit) {
    // One `read` per call: request 1 gets both a result and an error, and the error wins. Request
    // 2 gets a null error and succeeds. Request 3 gets no answer in time, and request 4 only one
    // with the text id "4", which does not match. Request 5 is still waiting when the late answer
    // to 3 is ignored and the script ends, so it fails with the exit.
    auto peer = agent("read -r a; echo '{\"id\":1,\"result\":1,\"error\":{\"message\":\"bad\"}}'; "
                      "read -r b; echo '{\"id\":2,\"result\":\"fine\",\"error\":null}'; "
                      "read -r c; read -r d; echo '{\"id\":\"4\",\"result\":1}'; "
                      "read -r e; echo '{\"id\":3,\"result\":\"late\"}'");
    std::vector<std::string> failures;
    JSONValue second;
    std::string afterExit;
    run([&]() -> asio::awaitable<void> {
        failures.push_back(co_await failureOf(peer->call("first"s, JSONValue(), 5s)));
        second = co_await peer->call("second"s, JSONValue(), 5s);
        failures.push_back(co_await failureOf(peer->call("slow"s, JSONValue(), 100ms)));
        failures.push_back(co_await failureOf(peer->call("text id"s, JSONValue(), 100ms)));
        failures.push_back(co_await failureOf(peer->call("last"s, JSONValue(), 5s)));
        try {
            co_await peer->post("after"s, JSONValue());
        } catch (const HostError& error) {
            afterExit = error.description;
        }
    });
    EXPECT_EQ(second, JSONValue("fine")) << "an error member that is null is no error";
    EXPECT_EQ(failures, (std::vector<std::string>{"bad", "The agent did not answer slow in time",
                                                  "The agent did not answer text id in time",
                                                  "The agent process exited"}));
    EXPECT_EQ(afterExit, "The agent process exited");
}

// The detail comes from `data.details`, `data.message` or `data` itself when that is text. A
// detail the message already contains is not repeated, a detail that is no text is left out, and
// an error object without a message is shown as its JSON.
TEST(JSONRPCPeer, FailureTextJoinsTheMessageAndItsDetail) {
    struct Case {
        std::string error;
        std::string text;
    };
    const Case cases[] = {
        {R"({"message":"M","data":{"details":"D"}})", "M: D"},
        {R"({"message":"M","data":{"message":"inner"}})", "M: inner"},
        {R"({"message":"Failed: M went wrong","data":"M went wrong"})", "Failed: M went wrong"},
        {R"({"message":"M","data":{"details":3}})", "M"},
        {R"({"code":1})", R"({"code":1})"},
        {R"("plain")", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSONRPCPeer::failure(JSONValue::parse(c.error)), c.text) << c.error;
}

// Reading looks at the frame alone and knows nothing of the requests that wait. A request of the
// agent may have a text id, but an answer needs an integer one, so "3" and 1.5 give nothing. A
// null error counts as absent.
TEST(JSONRPCPeer, ReadsAFrameAsAMessageOfTheAgentOrAnAnswerOrNothing) {
    using Message = JSONRPCPeer::Message;
    using Answered = JSONRPCPeer::Answered;
    struct Case {
        std::string frame;
        Message message;
    };
    const Case cases[] = {
        {R"({"method":"update","params":[1]})",
         Incoming{Incoming::notification{"update", JSONValue::makeArray({1})}}},
        {R"({"id":null,"method":"update"})", Incoming{Incoming::notification{"update", {}}}},
        {R"({"id":"7","method":"ask"})", Incoming{Incoming::request{"7", "ask", {}}}},
        {R"({"id":2,"result":{"ok":true}})",
         Answered{2, JSONValue::makeObject({{"ok", true}}), std::nullopt}},
        {R"({"id":3,"error":{"code":1}})", Answered{3, {}, JSONValue::makeObject({{"code", 1}})}},
        {R"({"id":4,"result":5,"error":null})", Answered{4, JSONValue(5), std::nullopt}},
        {R"({"id":"3","result":1})", std::monostate{}},
        {R"({"id":1.5,"result":1})", std::monostate{}},
        {R"({"method":7})", std::monostate{}},
        {"not json", std::monostate{}},
        {"[1,2]", std::monostate{}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(JSONRPCPeer::read(c.frame) == c.message) << c.frame;
}

} // namespace
} // namespace fb
