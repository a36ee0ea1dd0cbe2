// The request entry: every client question and command in, one response out, never a thrown error.

#include "FBEngine/Engine.hpp"

#include "FBCore/Unicode.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <limits>

namespace fb {

namespace {

constexpr std::int64_t pageLimit = 500;

/// PRETTY_HOSTNAME of /etc/machine-info, else the host name.
std::string computerName() {
    std::ifstream file("/etc/machine-info");
    std::string line;
    const std::string key = "PRETTY_HOSTNAME=";
    while (std::getline(file, line)) {
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) return value;
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}

} // namespace

asio::awaitable<Response> Engine::send(Request request) {
    co_return co_await handle(std::move(request), "local", std::nullopt);
}

asio::awaitable<Response> Engine::handle(Request request, std::string client,
                                         std::optional<std::string> origin) {
    co_return co_await onEngine(dispatch(std::move(request), std::move(client), std::move(origin)));
}

asio::awaitable<Response> Engine::dispatch(Request request, std::string client,
                                           std::optional<std::string> origin) {
    try {
        if (auto* ask = std::get_if<Request::sync>(&request.value)) {
            co_return Response{Response::sync{sync(ask->_0)}};
        }
        if (auto* ask = std::get_if<Request::command>(&request.value)) {
            // Awaited into a local first: g++ 12 destroys a co_await result inside braces twice.
            Receipt receipt = co_await execute(ask->_0, client, origin);
            co_return Response{Response::receipt{std::move(receipt)}};
        }
        if (auto* ask = std::get_if<Request::timeline>(&request.value)) {
            std::int64_t limit = std::clamp<std::int64_t>(ask->limit, 1, pageLimit);
            co_return Response{Response::timeline{store.items(ask->task, ask->beforeSeq, limit)}};
        }
        if (auto* ask = std::get_if<Request::diff>(&request.value)) {
            DiffReply reply = co_await diff(ask->task);
            co_return Response{Response::diff{std::move(reply)}};
        }
        if (auto* ask = std::get_if<Request::verificationLog>(&request.value)) {
            co_return Response{Response::log{log(ask->task)}};
        }
        if (auto* ask = std::get_if<Request::repo>(&request.value)) {
            RepoInfo info = co_await repo(ask->project);
            co_return Response{Response::repo{std::move(info)}};
        }
        co_return Response{Response::remote{remoteStatus()}};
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
