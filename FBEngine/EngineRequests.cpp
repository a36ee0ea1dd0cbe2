// The request entry: every client question and command in, one response out, never a thrown error.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <limits>

namespace fb {

namespace {

// Turns a client's request into a response on the engine. Both send and handle lead to dispatch,
// which visits the request with Answers; that calls the engine method for its kind and wraps the
// result, and a standard exception becomes an error response. The text form, answer, takes the
// same path and encodes the response as wire JSON, except for a sync, whose text comes from
// syncText by way of syncAnswer.
constexpr std::int64_t pageLimit = 500;

} // namespace

asio::awaitable<Response> Engine::send(Request request) {
    co_return co_await handle(std::move(request), "local", std::nullopt);
}

asio::awaitable<Response> Engine::handle(Request request, std::string client,
                                         std::optional<std::string> origin) {
    co_return co_await onEngine(dispatch(std::move(request), std::move(client), std::move(origin)));
}

/// One answer per kind of request: a new kind does not compile until it has one here. Awaited results go
/// into a local first: g++ 12 destroys a co_await result inside braces twice.
struct Engine::Answers {
    // References into dispatch's coroutine frame, so an Answers must not outlive the dispatch call
    // that made it.
    Engine& engine;
    const std::string& client;
    const std::optional<std::string>& origin;

    asio::awaitable<Response> operator()(const Request::sync& ask) {
        co_return Response{Response::sync{engine.sync(ask._0)}};
    }
    asio::awaitable<Response> operator()(const Request::command& ask) {
        Receipt receipt = co_await engine.execute(ask._0, client, origin);
        co_return Response{Response::receipt{std::move(receipt)}};
    }
    asio::awaitable<Response> operator()(const Request::timeline& ask) {
        // A limit of 0 or below becomes 1, and 10,000 becomes 500, so a client can't ask for an
        // empty or unbounded page.
        std::int64_t limit = std::clamp<std::int64_t>(ask.limit, 1, pageLimit);
        co_return Response{Response::timeline{engine.store.items(ask.task, ask.beforeSeq, limit)}};
    }
    asio::awaitable<Response> operator()(const Request::diff& ask) {
        DiffReply reply = co_await engine.diff(ask.task);
        co_return Response{Response::diff{std::move(reply)}};
    }
    asio::awaitable<Response> operator()(const Request::verificationLog& ask) {
        co_return Response{Response::log{engine.log(ask.task)}};
    }
    asio::awaitable<Response> operator()(const Request::repo& ask) {
        RepoInfo info = co_await engine.repo(ask.project);
        co_return Response{Response::repo{std::move(info)}};
    }
    asio::awaitable<Response> operator()(const Request::remote&) {
        co_return Response{Response::remote{engine.remoteStatus()}};
    }
};

asio::awaitable<std::string> Engine::answer(Request request, std::string client,
                                            std::optional<std::string> origin) {
    // Checked before handle, because the request is moved away there.
    if (const auto* ask = std::get_if<Request::sync>(&request.value)) {
        std::string text = co_await onEngine(syncAnswer(ask->_0));
        co_return text;
    }
    Response response = co_await handle(std::move(request), std::move(client), std::move(origin));
    co_return toJsonText(response, DateChannel::wire);
}

asio::awaitable<std::string> Engine::syncAnswer(SyncCursor cursor) {
    try {
        co_return syncText(cursor);
    } catch (const EncodeError&) {
        // An encoding failure passes through to the caller of answer, while other standard
        // exceptions become an error reply in the same JSON form.
        throw;
    } catch (const std::exception& error) {
        co_return toJsonText(Response{Response::error{error.what()}}, DateChannel::wire);
    }
}

asio::awaitable<Response> Engine::dispatch(Request request, std::string client,
                                           std::optional<std::string> origin) {
    try {
        Answers answers{*this, client, origin};
        // The visited call is itself a coroutine that refers to both answers and the request's
        // value, so both are kept in this frame until the await is done.
        Response response = co_await std::visit(answers, request.value);
        co_return response;
    } catch (const std::exception& error) {
        co_return Response{Response::error{error.what()}};
    }
}

HostInfo Engine::info() const {
    HostInfo info;
    info.hostID = store.hostID();
    info.epoch = store.epoch();
    info.build = options.build;
    info.embedded = options.embedded;
    // The limits are filled into this copy, leaving the engine's own agent list as it was; an
    // agent without an entry has its limit cleared.
    info.agents = agents;
    for (AgentStatus& status : info.agents) {
        auto limit = limits.find(status.kind);
        status.limit = limit == limits.end() ? std::nullopt : std::optional(limit->second);
    }
    info.dataDirectory = options.directory.string();
    info.name = computerName();
    info.remote = remoteBrief();
    return info;
}

} // namespace fb
