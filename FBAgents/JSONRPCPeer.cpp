/*
 * Pairs the requests sent to an agent with its answers and queues whatever else it sends. The
 * public operations move onto the peer's strand, where pump() also runs, so the tables, the id
 * counter and `closed` need no lock. A call() parks an entry in `waiting` until handle(), expire()
 * or the end of pump() completes it. A post() only notes its id in `posted`, and its reply comes
 * out of the inbox beside the agent's own requests and notifications.
 */
#include "JSONRPCPeer.hpp"

#include "FBCore/BootClock.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"

#include <asio/basic_waitable_timer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace fb {

namespace {

const std::string exited = "The agent process exited";

} // namespace

// Shared between the map and the suspended callHere(). Whoever takes the entry out of `waiting` is
// the one who completes it, so it is completed only once.
struct JSONRPCPeer::Waiting {
    explicit Waiting(const asio::any_io_executor& executor) : timer(executor) {}
    Completion<Answer> answer;
    asio::basic_waitable_timer<BootClock> timer;
};

// The reading loop starts here and not in the constructor, because it needs a shared_ptr to the
// peer. That pointer keeps the peer alive until the agent's output ends, even if the caller drops
// its own.
std::shared_ptr<JSONRPCPeer> JSONRPCPeer::make(std::shared_ptr<LineProcess> process, bool versioned,
                                               const asio::any_io_executor& executor) {
    std::shared_ptr<JSONRPCPeer> peer(new JSONRPCPeer(std::move(process), versioned, executor));
    asio::co_spawn(peer->strand, peer->pump(peer), asio::detached);
    return peer;
}

JSONRPCPeer::JSONRPCPeer(std::shared_ptr<LineProcess> process, bool versioned,
                         const asio::any_io_executor& executor)
    : strand(asio::make_strand(executor)), child(std::move(process)), versioned(versioned) {}

bool JSONRPCPeer::tracing() {
    // The static is initialised once, even with several threads, so later changes to the
    // environment have no effect.
    static const bool on = std::getenv("FERN_BRIGHT_TRACE") != nullptr;
    return on;
}

void JSONRPCPeer::trace(std::string_view direction, std::string_view bytes) {
    if (!tracing()) return;
    // Shows at most the first 700 bytes of a frame and writes the finished line in one call, so
    // that its parts are not mixed with other output.
    auto line = "[rpc " + std::string(direction) + "] " + decodeUTF8(bytes.substr(0, 700)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string JSONRPCPeer::failure(const JSONValue& error) {
    // Falls back to the whole error as text when there is no message. The detail is the first
    // string among data.details, data.message and data itself, and is added only if the message
    // lacks it: "Failed" with details "disk full" becomes "Failed: disk full".
    auto message = error["message"].string().value_or(error.text());
    auto data = error["data"];
    auto detail = data["details"].string();
    if (!detail) detail = data["message"].string();
    if (!detail) detail = data.string();
    if (detail && !detail->empty() && message.find(*detail) == std::string::npos)
        return message + ": " + *detail;
    return message;
}

std::string JSONRPCPeer::frame(JSONValue::Object members) const {
    if (versioned) members["jsonrpc"] = JSONValue("2.0");
    return JSONValue(std::move(members)).encoded();
}

// Each operation runs its body on the peer's strand; the body's first argument keeps the peer alive.

asio::awaitable<std::int64_t> JSONRPCPeer::post(std::string method, JSONValue params) {
    // Only the body runs on the strand. The caller resumes on its own executor, and an exception
    // from the body reaches it through this await.
    co_return co_await asio::co_spawn(
        strand, postHere(shared_from_this(), std::move(method), std::move(params)), asio::use_awaitable);
}

asio::awaitable<JSONValue> JSONRPCPeer::call(std::string method, JSONValue params,
                                             std::chrono::milliseconds timeout) {
    co_return co_await asio::co_spawn(
        strand, callHere(shared_from_this(), std::move(method), std::move(params), timeout),
        asio::use_awaitable);
}

asio::awaitable<void> JSONRPCPeer::notify(std::string method, std::optional<JSONValue> params) {
    // Without an id the agent has nothing to answer, so no table is touched.
    JSONValue::Object members{{"method", JSONValue(method)}};
    if (params) members["params"] = std::move(*params);
    co_await asio::co_spawn(strand, sendHere(shared_from_this(), std::move(members), true),
                            asio::use_awaitable);
}

asio::awaitable<void> JSONRPCPeer::respond(JSONValue id, JSONValue result) {
    JSONValue::Object members{{"id", std::move(id)}, {"result", std::move(result)}};
    co_await asio::co_spawn(strand, sendHere(shared_from_this(), std::move(members), true),
                            asio::use_awaitable);
}

asio::awaitable<void> JSONRPCPeer::reject(JSONValue id, std::string message) {
    JSONValue::Object error{{"code", JSONValue(-32601)}, {"message", JSONValue(std::move(message))}};
    JSONValue::Object members{{"error", JSONValue(std::move(error))}, {"id", std::move(id)}};
    // Refusals are sent with tracing off, unlike the other messages.
    co_await asio::co_spawn(strand, sendHere(shared_from_this(), std::move(members), false),
                            asio::use_awaitable);
}

asio::awaitable<void> JSONRPCPeer::sendHere(std::shared_ptr<JSONRPCPeer>, JSONValue::Object members,
                                            bool traced) {
    auto bytes = frame(std::move(members));
    if (traced) trace(">", bytes);
    child->write(bytes);
    co_return;
}

asio::awaitable<std::int64_t> JSONRPCPeer::postHere(std::shared_ptr<JSONRPCPeer>, std::string method,
                                                    JSONValue params) {
    // Once pump() has ended nobody would deliver a reply, so the request is refused at once
    // instead of leaving the caller to wait for one.
    if (closed) throw HostError(exited);
    auto id = nextID++;
    auto bytes = frame(
        {{"id", JSONValue(id)}, {"method", JSONValue(std::move(method))}, {"params", std::move(params)}});
    // handle() uses this set to tell a posted request's reply from a call's answer. A write that
    // throws takes the id out again, so none stays behind for a request that failed to go out.
    posted.insert(id);
    trace(">", bytes);
    try {
        child->write(bytes);
    } catch (...) {
        posted.erase(id);
        throw;
    }
    co_return id;
}

asio::awaitable<JSONValue> JSONRPCPeer::callHere(std::shared_ptr<JSONRPCPeer> self, std::string method,
                                                 JSONValue params, std::chrono::milliseconds timeout) {
    auto id = nextID++;
    auto bytes = frame({{"id", JSONValue(id)}, {"method", JSONValue(method)}, {"params", std::move(params)}});
    if (closed) throw HostError(exited);
    // The timer is built on the strand, so its handler, and with it expire(), runs there and may
    // touch `waiting`.
    auto entry = std::make_shared<Waiting>(strand);
    waiting.emplace(id, entry);
    trace(">", bytes);
    try {
        child->write(bytes);
    } catch (...) {
        waiting.erase(id);
        throw;
    }
    entry->timer.expires_after(timeout);
    // The handler holds the peer alive until it has run. Cancelling the timer runs it with an
    // error, and then nothing expires.
    entry->timer.async_wait([self, id, method](std::error_code error) {
        if (!error) self->expire(id, method);
    });
    // Resumes on an answer, on the timeout or at the end of the agent's output; the last two, and
    // an error answer, come as an exception that is rethrown to the caller.
    auto answer = co_await entry->answer.wait();
    if (answer.error) std::rethrow_exception(answer.error);
    co_return std::move(answer.result);
}

void JSONRPCPeer::expire(std::int64_t id, const std::string& method) {
    auto it = waiting.find(id);
    // The timer may have fired just before an answer cancelled it, with its handler already
    // queued. The entry is gone by then, and the answer stands.
    if (it == waiting.end()) return;
    auto entry = it->second;
    waiting.erase(it);
    entry->answer.complete(
        Answer{{}, std::make_exception_ptr(HostError("The agent did not answer " + method + " in time"))});
}

asio::awaitable<void> JSONRPCPeer::pump(std::shared_ptr<JSONRPCPeer>) {
    while (auto line = co_await child->lines().next())
        handle(*line);
    // Set before the waiting calls are failed, so that a request made from now on throws instead
    // of joining a table nobody serves.
    closed = true;
    // The map is emptied before any entry is completed, so a timer handler that still runs finds
    // nothing to expire.
    for (auto& [id, entry] : std::exchange(waiting, {})) {
        entry->timer.cancel();
        entry->answer.complete(Answer{{}, std::make_exception_ptr(HostError(exited))});
    }
    inbox.finish();
}

JSONRPCPeer::Message JSONRPCPeer::read(std::string_view frame) {
    JSONValue message;
    try {
        message = JSONValue::parse(frame);
    } catch (const std::exception&) {
        return {};
    }
    // A method makes the frame the agent's own message: with an id it is a request, and without
    // one, or with a null id, a notification.
    if (auto method = message["method"].string()) {
        auto params = message["params"].value().value_or(JSONValue());
        auto id = message["id"];
        if (id && !id.isNull()) return Incoming{Incoming::request{*id, *method, std::move(params)}};
        return Incoming{Incoming::notification{*method, std::move(params)}};
    }
    // The peer numbers its requests with integers, so an answer with any other id cannot belong to
    // one and is ignored.
    auto id = message["id"].integer();
    if (!id) return {};
    // An answer that says "error": null reports no error.
    auto error = message["error"].value();
    if (error && error->isNull()) error.reset();
    return Answered{*id, message["result"].value().value_or(JSONValue()), std::move(error)};
}

void JSONRPCPeer::handle(const std::string& frame) {
    trace("<", frame);
    auto message = read(frame);
    if (auto* incoming = std::get_if<Incoming>(&message)) {
        inbox.push(std::move(*incoming));
        return;
    }
    auto* answered = std::get_if<Answered>(&message);
    if (!answered) return;
    // Erasing both tests and removes the id. Posts and calls draw from one counter, so an id is
    // never in both tables, and a second answer to a post falls through and is dropped below.
    if (posted.erase(answered->id)) {
        std::optional<std::string> text;
        if (answered->error) text = failure(*answered->error);
        inbox.push(Incoming{Incoming::reply{answered->id, std::move(answered->result), std::move(text)}});
        return;
    }
    auto it = waiting.find(answered->id);
    // An answer that comes after its call timed out, or that repeats an earlier one, finds no
    // entry and is dropped.
    if (it == waiting.end()) return;
    // This copy keeps the entry alive once the map has let go of it, as the timer and the
    // completion are still needed.
    auto entry = it->second;
    waiting.erase(it);
    entry->timer.cancel();
    if (answered->error)
        entry->answer.complete(Answer{{}, std::make_exception_ptr(HostError(failure(*answered->error)))});
    else
        entry->answer.complete(Answer{std::move(answered->result), nullptr});
}

} // namespace fb
