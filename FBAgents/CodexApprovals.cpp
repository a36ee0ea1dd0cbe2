// Codex's approval requests: each becomes an approval the engine answers in the shape its method
// expects; requests the session cannot answer are refused. Also the fold of its usage reports.

#include "CodexSession.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"

#include <algorithm>

namespace fb {

using namespace std::string_literals;

namespace {

// Only 1 keeps the bare noun: 1 gives "1 file", while 0 gives "0 files" and 3 gives "3 files".
std::string count(std::size_t files, std::string_view noun) {
    return std::to_string(files) + " " + std::string(noun) + (files == 1 ? "" : "s");
}

} // namespace

// The pump awaits this before it reads the next message, so requests are dealt with in the order
// they arrive. Each one ends in one of three ways: refused through decline, parked in pending
// until decideHere answers it, or answered at once from the policy's verdict.
asio::awaitable<void> CodexSession::request(JSONValue id, std::string method, JSONValue params) {
    // Only a thread that is named and not in the set is turned away; a request without a threadId
    // passes. Until the handshake has filled the set, any named thread is refused.
    if (auto other = params["threadId"].string(); other && !threads.count(*other)) {
        co_await decline(id, "Declined a request from a session Fern Bright did not start.");
        co_return;
    }
    // The id's text becomes the approval's token. The serverRequest/resolved notification looks
    // pending up by the same text form, so both places must derive it alike.
    auto asked = read(id.text(), method, params);
    if (!asked) {
        co_await decline(id, "The agent asked for something Fern Bright cannot answer (" + method +
                                 "). It was declined.");
        co_return;
    }
    auto verdict = ApprovalPolicy(ApprovalPolicy::Adapter::codex, launch).judge(asked->step);
    if (verdict.answer == Verdict::Answer::ask) {
        // The token is copied first because the card is moved away below. The entry is stored
        // before the approval is reported, so a decision made in response finds it.
        auto token = asked->card.token;
        pending[token] = Pending{std::move(id), std::move(asked->shape)};
        report(AgentEvent::approval{std::move(asked->card)});
        co_return;
    }
    // A reply that cannot be delivered is swallowed: the notice below is still reported, and the
    // exception does not escape into the pump and end its loop.
    try {
        co_await peer->respond(std::move(id), result(asked->shape, verdict.answer == Verdict::Answer::allow));
    } catch (const std::exception&) {
    }
    if (!verdict.sentence.empty()) report(AgentEvent::notice{std::move(verdict.sentence)});
}

// Starts from the defaults of a plain command, with the launch directory standing in for a missing
// cwd, and lets each branch replace only what differs. An empty result makes request decline.
std::optional<CodexSession::Asked> CodexSession::read(std::string token, const std::string& method,
                                                      const JSONValue& params) const {
    Asked asked{{std::move(token),
                 ApprovalKind::command,
                 "",
                 params["cwd"].string().value_or(launch.directory),
                 params["reason"].string().value_or(""),
                 {},
                 ""},
                Shape{Shape::decision{}},
                {StepKind::command}};
    if (method == "item/commandExecution/requestApproval") {
        if (!commandRequest(params, asked)) return std::nullopt;
    } else if (method == "item/fileChange/requestApproval") {
        fileChangeRequest(params, asked);
    } else if (method == "item/permissions/requestApproval") {
        // The requested permissions are kept whole in the shape because result echoes them back on
        // approval. Only the text shown on the card is cut, at 4000.
        auto requested = params["permissions"].value().value_or(JSONValue(JSONValue::Object{}));
        asked.card.kind = ApprovalKind::permissions;
        asked.card.command = "Grant extra permissions for this turn";
        asked.card.detail = TextBound::head(requested.encoded(), 4000);
        asked.shape = Shape{Shape::permissions{std::move(requested)}};
    } else if (method == "execCommandApproval") {
        // Entries that are not strings are skipped. The words are joined for display only, so
        // quoting is lost: ["git", "commit", "-m", "a b"] shows as "git commit -m a b".
        std::vector<std::string> words;
        if (const auto* given = params["command"].array())
            for (const auto& word : *given)
                if (auto text = word.string()) words.push_back(*text);
        // A command request that shows no command cannot be judged.
        if (words.empty()) return std::nullopt;
        asked.card.command = joined(words, " ");
        asked.shape = Shape{Shape::legacy{}};
    } else if (method == "applyPatchApproval") {
        std::vector<std::string> paths;
        if (const auto* files = params["fileChanges"].object())
            for (const auto& [path, change] : *files)
                paths.push_back(path);
        // Sorting gives the card a fixed order, whatever order the object yields its paths in.
        std::sort(paths.begin(), paths.end());
        asked.card.kind = ApprovalKind::fileChange;
        asked.card.command = "Edit " + count(paths.size(), "file");
        // The files below are shown relative to the launch directory, so the card names that
        // directory even when the request carried a cwd.
        asked.card.directory = launch.directory;
        for (const auto& path : paths)
            asked.card.files.push_back(relative(path));
        asked.step = {StepKind::edit};
        asked.shape = Shape{Shape::legacy{}};
    } else {
        return std::nullopt;
    }
    return asked;
}

bool CodexSession::commandRequest(const JSONValue& params, Asked& asked) const {
    auto command = params["command"].string();
    bool writeStdin = params["kind"].string() == "writeStdin";
    auto host = params["networkApprovalContext"]["host"].string();
    // A command request must show what it runs, that it feeds a running command, or the host it reaches.
    if (!command && !writeStdin && !host) return false;
    // The bare "Run a command" is reached only when the host is all the request gives.
    asked.card.command = command.value_or(writeStdin ? "Send input to a running command" : "Run a command");
    // A host turns the step into a network one even when a command is present, so the policy
    // judges the host. The reason keeps both parts: "fetch deps" with example.com becomes "fetch
    // deps (network: example.com)".
    if (host) {
        const auto& reason = asked.card.reason;
        asked.card.reason =
            reason.empty() ? "Network access to " + *host : reason + " (network: " + *host + ")";
        asked.step = {StepKind::network, *host};
    }
    return true;
}

// The request is looked up by its item id alone; the edits come from what item() stored in changes
// when that item started. With no stored entry the card reads "Edit 0 files" and has no diff.
void CodexSession::fileChangeRequest(const JSONValue& params, Asked& asked) const {
    auto stored = changes.find(params["itemId"].string().value_or(""));
    auto [files, diff] = touches(stored == changes.end() ? JSONValue::Array{} : stored->second);
    auto& card = asked.card;
    card.kind = ApprovalKind::fileChange;
    card.command =
        files.size() == 1 ? "Edit " + files[0].path : "Edit " + std::to_string(files.size()) + " files";
    card.directory = launch.directory;
    for (const auto& file : files)
        card.files.push_back(file.path);
    card.detail = std::move(diff);
    if (auto root = params["grantRoot"].string())
        card.reason +=
            std::string(card.reason.empty() ? "" : " ") + "Also allows later writes under " + *root + ".";
    asked.step = {StepKind::edit};
}

// The reply's wording depends on the shape read chose: accept or decline, approved or denied for
// the legacy methods, and for permissions the requested object itself. Refusing permissions means
// granting an empty object, still with the scope "turn".
JSONValue CodexSession::result(const Shape& shape, bool allow) {
    return std::visit(
        [&](const auto& form) -> JSONValue {
            using Case = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Case, Shape::decision>)
                return JSONValue::makeObject({{"decision", allow ? "accept" : "decline"}});
            else if constexpr (std::is_same_v<Case, Shape::legacy>)
                return JSONValue::makeObject({{"decision", allow ? "approved" : "denied"}});
            else
                return JSONValue::makeObject(
                    {{"permissions", allow ? form.requested : JSONValue(JSONValue::Object{})},
                     {"scope", "turn"}});
        },
        shape.value);
}

asio::awaitable<void> CodexSession::decline(JSONValue id, std::string text) {
    try {
        // The text is passed without a move because the notice after the await needs it again.
        co_await peer->reject(std::move(id), text);
    } catch (const std::exception&) {
        // the harness has gone; the notice still tells the user
    }
    report(AgentEvent::notice{std::move(text)});
}

// Extracting the entry before the await means a second decision on the same token throws, and
// closePending no longer reports it as closed. The unnamed pointer keeps the session alive while
// the coroutine is suspended.
asio::awaitable<void> CodexSession::decideHere(std::shared_ptr<CodexSession>, std::string token, bool allow) {
    auto entry = pending.extract(token);
    if (!entry) throw HostError(std::string(SessionSentences::approvalNotOpen));
    co_await peer->respond(entry.mapped().id, result(entry.mapped().shape, allow));
}

void CodexSession::rateLimits(const JSONLookup& reading, std::optional<bool> reached) {
    // The fold returns a value only when the limit changed, so a repeated reading reports nothing.
    if (auto limit = allowance.fold(reading, reached, Date::now())) report(AgentEvent::limit{*limit});
}

} // namespace fb
