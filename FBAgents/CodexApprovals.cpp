// Codex's approval requests: each becomes an approval the engine answers in the shape its method
// expects; requests the session cannot answer are refused. Also the fold of its usage reports.

#include "CodexSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"

#include <algorithm>

namespace fb {

using namespace std::string_literals;

namespace {

std::string count(std::size_t files, std::string_view noun) {
    return std::to_string(files) + " " + std::string(noun) + (files == 1 ? "" : "s");
}

} // namespace

asio::awaitable<void> CodexSession::request(JSONValue id, std::string method, JSONValue params) {
    auto token = id.text();
    if (auto other = params["threadId"].string(); other && *other != thread) {
        co_await decline(id, "Declined a request from a session Fern Bright did not start.");
        co_return;
    }
    auto reason = params["reason"].string().value_or("");
    auto cwd = params["cwd"].string().value_or(launch.directory);
    NativeApproval approval{token, ApprovalKind::command, "", cwd, reason, {}, ""};
    Shape shape{Shape::decision{}};
    if (method == "item/commandExecution/requestApproval") {
        auto title =
            params["kind"].string() == "writeStdin" ? "Send input to a running command" : "Run a command";
        approval.command = params["command"].string().value_or(title);
        if (auto host = params["networkApprovalContext"]["host"].string())
            approval.reason =
                reason.empty() ? "Network access to " + *host : reason + " (network: " + *host + ")";
    } else if (method == "item/fileChange/requestApproval") {
        auto stored = changes.find(params["itemId"].string().value_or(""));
        auto [files, diff] = touches(stored == changes.end() ? JSONValue::Array{} : stored->second);
        approval.kind = ApprovalKind::fileChange;
        approval.command =
            files.size() == 1 ? "Edit " + files[0].path : "Edit " + std::to_string(files.size()) + " files";
        approval.directory = launch.directory;
        for (const auto& file : files)
            approval.files.push_back(file.path);
        approval.detail = std::move(diff);
        if (auto root = params["grantRoot"].string())
            approval.reason +=
                std::string(reason.empty() ? "" : " ") + "Also allows later writes under " + *root + ".";
    } else if (method == "item/permissions/requestApproval") {
        auto requested = params["permissions"].value().value_or(JSONValue(JSONValue::Object{}));
        approval.kind = ApprovalKind::permissions;
        approval.command = "Grant extra permissions for this turn";
        approval.detail = TextBound::head(requested.encoded(), 4000);
        shape = Shape{Shape::permissions{std::move(requested)}};
    } else if (method == "execCommandApproval") {
        std::string command;
        if (const auto* words = params["command"].array())
            for (const auto& word : *words)
                if (auto text = word.string()) command += (command.empty() ? "" : " ") + *text;
        approval.command = command;
        shape = Shape{Shape::legacy{}};
    } else if (method == "applyPatchApproval") {
        std::vector<std::string> paths;
        if (const auto* files = params["fileChanges"].object())
            for (const auto& [path, change] : *files)
                paths.push_back(path);
        std::sort(paths.begin(), paths.end());
        approval.kind = ApprovalKind::fileChange;
        approval.command = "Edit " + count(paths.size(), "file");
        approval.directory = launch.directory;
        for (const auto& path : paths)
            approval.files.push_back(relative(path));
        shape = Shape{Shape::legacy{}};
    } else {
        co_await decline(id, "The agent asked for something Fern Bright cannot answer (" + method +
                                 "). It was declined.");
        co_return;
    }
    pending[token] = Pending{std::move(id), std::move(shape)};
    report(AgentEvent::approval{std::move(approval)});
}

asio::awaitable<void> CodexSession::decline(JSONValue id, std::string text) {
    try {
        co_await peer->reject(std::move(id), text);
    } catch (const std::exception&) {
        // the harness has gone; the notice still tells the user
    }
    report(AgentEvent::notice{std::move(text)});
}

asio::awaitable<void> CodexSession::decideHere(std::shared_ptr<CodexSession>, std::string token, bool allow) {
    auto entry = pending.extract(token);
    if (!entry) throw HostError(std::string(SessionSentences::approvalNotOpen));
    auto& open = entry.mapped();
    auto result = std::visit(
        [&](auto& shape) -> JSONValue {
            using Case = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Case, Shape::decision>)
                return JSONValue::makeObject({{"decision", allow ? "accept" : "decline"}});
            else if constexpr (std::is_same_v<Case, Shape::legacy>)
                return JSONValue::makeObject({{"decision", allow ? "approved" : "denied"}});
            else
                return JSONValue::makeObject(
                    {{"permissions", allow ? shape.requested : JSONValue(JSONValue::Object{})},
                     {"scope", "turn"}});
        },
        open.shape.value);
    co_await peer->respond(open.id, std::move(result));
}

void CodexSession::rateLimits(const JSONLookup& reading, std::optional<bool> reached) {
    if (auto limit = allowance.fold(reading, reached, Date::now())) report(AgentEvent::limit{*limit});
}

} // namespace fb
