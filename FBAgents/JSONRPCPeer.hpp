#pragma once
// JSON-RPC 2.0 with an agent over its line process: one JSON object per frame.

#include "LineProcess.hpp"

#include "FBCore/AsyncQueue.hpp"
#include "FBCore/Completion.hpp"
#include "FBCore/JSONValue.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace fb {

class JSONRPCPeer : public std::enable_shared_from_this<JSONRPCPeer> {
public:
    /// One message from the agent that is not the answer to a `call`.
    struct Incoming {
        struct notification {
            std::string method;
            JSONValue params;
            bool operator==(const notification&) const = default;
        };
        struct request {
            JSONValue id; ///< as the agent sent it
            std::string method;
            JSONValue params;
            bool operator==(const request&) const = default;
        };
        /// The answer to a request sent with `post`.
        struct reply {
            std::int64_t id = 0;
            JSONValue result;
            std::optional<std::string> error;
            bool operator==(const reply&) const = default;
        };
        using Cases = std::variant<notification, request, reply>;
        Cases value;
        bool operator==(const Incoming&) const = default;
    };

    /// The answer to one of the peer's own requests, as it arrived: its result and its error value.
    struct Answered {
        std::int64_t id = 0;
        JSONValue result;
        std::optional<JSONValue> error;
        bool operator==(const Answered&) const = default;
    };
    /// What one frame from the agent says; nothing when it is no JSON-RPC message.
    using Message = std::variant<std::monostate, Incoming, Answered>;
    static Message read(std::string_view frame);

    /// A peer on its own strand of `executor`; it starts reading the process's frames at once.
    static std::shared_ptr<JSONRPCPeer> make(std::shared_ptr<LineProcess> process, bool versioned,
                                             const asio::any_io_executor& executor);

    /// What the agent sent that is not the answer to a `call`; ends when the agent's output ends.
    AsyncQueue<Incoming>& incoming() { return inbox; }
    LineProcess& process() { return *child; }

    /// Sends a request whose reply arrives later on `incoming`; returns its id.
    asio::awaitable<std::int64_t> post(std::string method, JSONValue params);
    /// Sends a request and waits for its answer.
    asio::awaitable<JSONValue> call(std::string method, JSONValue params, std::chrono::milliseconds timeout);
    asio::awaitable<void> notify(std::string method, std::optional<JSONValue> params = std::nullopt);
    /// Answers one of the agent's requests.
    asio::awaitable<void> respond(JSONValue id, JSONValue result);
    /// Refuses one of the agent's requests with code -32601.
    asio::awaitable<void> reject(JSONValue id, std::string message);

    /// Whether FERN_BRIGHT_TRACE is set, read once per process.
    static bool tracing();
    /// The text of a reply's error value.
    static std::string failure(const JSONValue& error);

private:
    struct Answer {
        JSONValue result;
        std::exception_ptr error;
    };
    struct Waiting;

    JSONRPCPeer(std::shared_ptr<LineProcess> process, bool versioned, const asio::any_io_executor& executor);

    // The bodies of the operations on the strand; the first argument keeps the peer alive.
    asio::awaitable<std::int64_t> postHere(std::shared_ptr<JSONRPCPeer>, std::string method,
                                           JSONValue params);
    asio::awaitable<JSONValue> callHere(std::shared_ptr<JSONRPCPeer>, std::string method, JSONValue params,
                                        std::chrono::milliseconds timeout);
    asio::awaitable<void> sendHere(std::shared_ptr<JSONRPCPeer>, JSONValue::Object members, bool traced);
    /// Reads the agent's frames until they end.
    asio::awaitable<void> pump(std::shared_ptr<JSONRPCPeer>);

    void handle(const std::string& frame);
    void expire(std::int64_t id, const std::string& method);
    std::string frame(JSONValue::Object members) const;
    static void trace(std::string_view direction, std::string_view bytes);

    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<LineProcess> child;
    AsyncQueue<Incoming> inbox;
    std::map<std::int64_t, std::shared_ptr<Waiting>> waiting;
    std::set<std::int64_t> posted;
    std::int64_t nextID = 1;
    bool closed = false;
    bool versioned;
};

} // namespace fb
