/*
 * Tests how submit() turns an operation into a command request and reads the reply. A scripted
 * host stands in for the real sender: it keeps each request and answers from a function the test
 * supplies. The coroutines are driven to their end by run(), so results and exceptions reach the
 * test as from a plain call.
 */
#include "FBCore/HostAPI.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace fb {
namespace {

/// Answers every request with what the test gives it, and keeps the requests.
class ScriptedHost : public HostAPI {
public:
    explicit ScriptedHost(std::function<Response(const Request&)> answer) : answer(std::move(answer)) {}

    asio::awaitable<Response> send(Request request) override {
        // The request is kept before the answer is worked out, so it is on record even when the
        // answer throws.
        sent.push_back(request);
        co_return answer(request);
    }

    std::function<Response(const Request&)> answer;
    std::vector<Request> sent;
};

// Runs the operation on a context of its own until no work is left. The future then gives the
// result, or throws again what the coroutine threw, which the error tests rely on.
template <class T> T run(asio::awaitable<T> operation) {
    asio::io_context io;
    auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.run();
    return result.get();
}

// Throws std::bad_variant_access if the request is not a command.
const Command& sentCommand(const Request& request) {
    return std::get<Request::command>(request.value)._0;
}

TEST(HostAPI, SubmitWrapsTheOperationUnderAFreshId) {
    ScriptedHost host([](const Request& request) {
        return Response{
            Response::receipt{Receipt{sentCommand(request).id, false, "A task needs a title.", {}}}};
    });
    CommandOp op{CommandOp::stopAll{}};
    Receipt first = run(host.submit(op));
    Receipt second = run(host.submit(op));

    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(sentCommand(host.sent[0]).op, op);
    EXPECT_NE(sentCommand(host.sent[0]).id, sentCommand(host.sent[1]).id);
    // A refusal is an ordinary receipt with its message, not an exception.
    EXPECT_EQ(first, (Receipt{sentCommand(host.sent[0]).id, false, "A task needs a title.", {}}));
    EXPECT_EQ(second.id, sentCommand(host.sent[1]).id);
}

TEST(HostAPI, SubmitRefusesAReplyThatIsNoReceipt) {
    for (Response reply :
         {Response{Response::error{"That task no longer exists"}}, Response{Response::log{""}}}) {
        ScriptedHost host([&](const Request&) { return reply; });
        try {
            run(host.submit(CommandOp{CommandOp::refreshAgents{}}));
            ADD_FAILURE() << "no error";
        } catch (const HostError& error) {
            // The text of an error reply is not passed on; both replies give this same message.
            EXPECT_EQ(error.description, "Unexpected reply to a command");
        }
    }
}

TEST(HostAPI, SubmitPassesTheSendersErrorOn) {
    ScriptedHost host(
        [](const Request&) -> Response { throw HostError("The background service is not running."); });
    try {
        run(host.submit(CommandOp{CommandOp::refreshAgents{}}));
        ADD_FAILURE() << "no error";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "The background service is not running.");
    }
}

TEST(Product, Version) {
    // The version is pinned, so raising it means changing this line too.
    EXPECT_EQ(Product::version, "1.2.1");
}

} // namespace
} // namespace fb
