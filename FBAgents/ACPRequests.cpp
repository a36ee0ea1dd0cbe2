// The questions an ACP session answers: the agent's permission requests, decided by rule or asked of
// the user, and the network gate's questions about the hosts the agent wants to reach.

#include "ACPSession.hpp"
#include "ReadOnlyCommands.hpp"

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"
#include "FBCore/Values.hpp"

#include <algorithm>

namespace fb {
namespace {

/// Tools that only read or look something up.
const std::set<std::string, std::less<>> passive = {
    "read", "grep", "glob", "list", "ls", "webfetch", "fetch", "websearch", "codesearch", "search", "lsp"};

// No option means the question is withdrawn, which the protocol tells apart from choosing a reject
// option.
JSONValue outcome(std::optional<std::string> option) {
    if (!option)
        return JSONValue::makeObject({{"outcome", JSONValue::makeObject({{"outcome", "cancelled"}})}});
    return JSONValue::makeObject(
        {{"outcome", JSONValue::makeObject({{"outcome", "selected"}, {"optionId", *option}})}});
}

} // namespace

// Answers at once when the policy allows or refuses. When the user must decide, it only files the
// question and returns, so the pump goes on reading messages, and the reply is sent later by
// decideHere or closeAsks.
asio::awaitable<void> ACPSession::request(JSONValue id, std::string method, JSONValue params) {
    // Other methods, and questions about another session, are rejected and not ignored, so the
    // agent gets a reply to its request.
    if (method != "session/request_permission" || params["sessionId"].string() != session) {
        try {
            co_await peer->reject(id, "Fern Bright does not provide " + method);
        } catch (const std::exception&) {
        }
        co_return;
    }
    auto asked = permission(std::move(id), params);
    auto verdict = ApprovalPolicy(ApprovalPolicy::Adapter::acp, launch).judge(asked.step);
    if (verdict.answer == Verdict::Answer::ask) {
        // Pending thought and text go out first, so that the card appears after the words that led
        // to it.
        flushThought();
        flushText();
        auto token = UUID::random().string();
        asks[token] = asked.ask;
        report(AgentEvent::approval{card(token, asked)});
        co_return;
    }
    bool allow = verdict.answer == Verdict::Answer::allow;
    try {
        co_await answer(asked.ask, allow);
    } catch (const std::exception&) {
    }
    // The flag keeps a row of refusals from repeating the same notice.
    if (!allow && !saidReadOnly) {
        saidReadOnly = true;
        report(AgentEvent::notice{std::move(verdict.sentence)});
    }
}

// Joins what earlier updates told about the tool call with what the request itself carries, and
// prepares both the reply options and the facts the policy judges. It works on a copy, so the
// stored call stays as it was.
ACPSession::Permission ACPSession::permission(JSONValue id, const JSONValue& params) const {
    JSONValue call = params["toolCall"].object() ? *params["toolCall"] : JSONValue(JSONValue::Object{});
    auto callID = call["toolCallId"].string().value_or(UUID::random().string());
    auto stored = tools.find(callID);
    Tool step = stored != tools.end() ? stored->second : newTool(call);
    // A kind of "other" or an empty input says nothing new and must not overwrite the better
    // details already stored.
    if (auto kind = call["kind"].string(); kind && *kind != "other") step.kind = *kind;
    if (const auto* input = call["rawInput"].object(); input && !input->empty())
        step.input = *call["rawInput"];
    describe(step);

    // The order of the kinds is the preference, not the order of the offer: "allow_once" is taken
    // even when "allow_always" is listed before it. An option without a string id is passed over
    // for the next kind.
    auto pick = [&](std::initializer_list<std::string_view> kinds) -> std::optional<std::string> {
        const auto* offered = params["options"].array();
        if (!offered) return std::nullopt;
        for (auto kind : kinds) {
            auto found = std::find_if(offered->begin(), offered->end(), [&](const JSONValue& option) {
                return option["kind"].string() == kind;
            });
            if (found == offered->end()) continue;
            if (auto option = (*found)["optionId"].string()) return option;
        }
        return std::nullopt;
    };
    std::vector<std::string> outside;
    if (const auto* folders = call["rawInput"]["directories"].array())
        for (const auto& folder : *folders)
            if (auto text = folder.string()) outside.push_back(*text);
    if (auto parent = call["rawInput"]["parentDir"].string()) outside.push_back(*parent);

    // For a shell call the title is taken as the command. It is compared whole with the read-only
    // list and the free check, so a listed command with anything appended no longer matches.
    std::string command(unicode::trimmed(step.title, unicode::isBlankOrNewline));
    bool shell = step.role == Role::command && step.shell;
    // A tool that is no shell, file or known passive tool is judged as a command, not as a read.
    ApprovalStep asked(shell                                           ? StepKind::command
                       : step.role == Role::files                      ? StepKind::edit
                       : passive.count(unicode::lowercased(step.name)) ? StepKind::read
                                                                       : StepKind::command);
    asked.readsOnly = shell && std::find(readOnlyCommands.begin(), readOnlyCommands.end(), command) !=
                                   readOnlyCommands.end();
    asked.cleared = shell && launch.freeCheck() == command;
    // Each folder must already have been allowed in this turn: with only A allowed, a request for
    // A and B is not granted. The test for empty is needed because all_of is true of an empty
    // list.
    asked.granted = !outside.empty() &&
                    std::all_of(outside.begin(), outside.end(),
                                [&](const std::string& folder) { return reachable.count(folder) > 0; });
    Ask ask{std::move(id), callID, pick({"allow_once", "allow_always"}),
            pick({"reject_once", "reject_always"}), std::move(outside)};
    return Permission{std::move(ask), std::move(step), std::move(asked)};
}

// Folders outside the worktree decide the kind of card before the tool's role does, so an edit
// that reaches outside is shown as a question about permissions, with its title as the detail.
NativeApproval ACPSession::card(const std::string& token, const Permission& asked) const {
    const auto& step = asked.call;
    const auto& outside = asked.ask.outside;
    NativeApproval approval;
    approval.token = token;
    approval.kind = !outside.empty()           ? ApprovalKind::permissions
                    : step.role == Role::files ? ApprovalKind::fileChange
                                               : ApprovalKind::command;
    auto shown = step.title.empty() ? step.name : step.title;
    approval.directory = launch.directory;
    if (!outside.empty()) {
        approval.command = "Reach outside the worktree: " + joined(outside, ", ");
        std::vector<std::string> unseen;
        // Folders the cage replaces with the agent's own are named separately, since for them a
        // yes does not let the user's files be read.
        std::copy_if(outside.begin(), outside.end(), std::back_inserter(unseen),
                     [&](const std::string& folder) { return cage.hides(folder, launch.environment); });
        approval.reason =
            unseen.empty()
                ? "It wants to work with files outside the task's worktree. Reading there is allowed; Fern "
                  "Bright's sandbox lets nothing be changed there."
                : "It wants to work with files outside the task's worktree. Fern Bright's sandbox gives it a "
                  "folder of its own in place of " +
                      joined(unseen, ", ") +
                      ", so the files there cannot be read. Reading elsewhere is allowed, and the sandbox "
                      "lets nothing be changed there.";
        approval.detail = shown;
        return approval;
    }
    approval.command = shown;
    approval.reason = TextBound::head(step.input["description"].string().value_or(""), 1200);
    if (step.role == Role::files) {
        for (const auto& file : step.files)
            approval.files.push_back(file.path);
        approval.detail = step.diff;
    }
    bool shell = step.role == Role::command && step.shell;
    // The raw input is shown only when there is no diff and the call is no shell command, whose
    // title already says it all.
    if (approval.detail.empty() && !shell && step.input.object() && !step.input.object()->empty())
        approval.detail = TextBound::head(ToolText::pretty(step.input), 8000);
    return approval;
}

// There are three results: allowed with the agent's allow option, refused with its reject option,
// or cancelled when the fitting option was not offered. An allow without an option to send it with
// therefore counts as refused too.
asio::awaitable<void> ACPSession::answer(const Ask& ask, bool allow) {
    std::optional<std::string> option;
    if (allow && ask.allow) {
        option = ask.allow;
    } else {
        refused.insert(ask.call);
        if (!allow) option = ask.reject;
    }
    co_await peer->respond(ask.id, outcome(option));
}

// The questions are taken out of the member before the first wait. Other work may run during the
// wait, and a late decision then finds nothing to answer a second time.
asio::awaitable<void> ACPSession::closeAsks() {
    auto open = std::move(asks);
    asks.clear();
    for (const auto& [token, ask] : open) {
        try {
            co_await peer->respond(ask.id, outcome(std::nullopt));
        } catch (const std::exception&) {
        }
        report(AgentEvent::approvalClosed{token});
    }
    closeKnocks();
}

// Each waiting connection is told no, and the maps are emptied first, so that whatever runs on
// completion no longer finds the question.
void ACPSession::closeKnocks() {
    auto open = std::move(knocks);
    knocks.clear();
    knocking.clear();
    for (const auto& [token, knock] : open) {
        knock.answer->complete(false);
        report(AgentEvent::approvalClosed{token});
    }
}

asio::awaitable<bool> ACPSession::reach(std::string host, int port) {
    return held(&ACPSession::reachHere, std::move(host), port);
}

// The unnamed pointer lives in the coroutine's frame and keeps the session alive while the user is
// thinking.
asio::awaitable<bool> ACPSession::reachHere(std::shared_ptr<ACPSession>, std::string host, int port) {
    auto name = unicode::lowercased(host);
    auto allowed = hosts(launch.kind);
    allowed.insert(allowed.end(), launch.hosts.begin(), launch.hosts.end());
    ApprovalStep step{StepKind::network, name};
    step.listed = AgentConfig::covers(allowed, name);
    step.granted = opened.count(name) > 0;
    auto verdict = ApprovalPolicy(ApprovalPolicy::Adapter::acp, launch).judge(step);
    if (verdict.answer == Verdict::Answer::allow) co_return true;
    // Placed after the allow, so listed hosts are reachable outside a turn too, while a question
    // can only arise during one. A host already shut in this turn is refused without asking again.
    if (closed || (!prompt && !posting) || stopping || shut.count(name)) co_return false;
    if (verdict.answer == Verdict::Answer::refuse) {
        // Shutting the host also limits the notice: the next try ends at the check above.
        shut.insert(name);
        report(AgentEvent::notice{std::move(verdict.sentence)});
        co_return false;
    }
    std::shared_ptr<Completion<bool>> answer;
    // A second connection to a host still being asked about waits on the same answer, so two
    // connections give one card. The port on the card is that of the first.
    if (auto asked = knocking.find(name); asked != knocking.end()) {
        auto knock = knocks.find(asked->second);
        if (knock == knocks.end()) co_return false;
        answer = knock->second.answer;
    } else {
        flushThought();
        flushText();
        auto token = UUID::random().string();
        knocking[name] = token;
        std::vector<const Tool*> commands;
        for (const auto& [id, call] : tools)
            if (call.shell && call.begun && !call.title.empty()) commands.push_back(&call);
        // The map is ordered by call id, so the running commands are sorted by start for the card.
        std::stable_sort(commands.begin(), commands.end(),
                         [](const Tool* a, const Tool* b) { return a->started < b->started; });
        std::vector<std::string> running;
        for (const auto* call : commands)
            running.push_back(call->title);
        // The local pointer matters: the entry in the map is erased before the answer is
        // completed, and this copy keeps it alive for the wait.
        answer = std::make_shared<Completion<bool>>();
        knocks[token] = Knock{name, answer};
        report(AgentEvent::approval{
            NativeApproval::connect(token, name, port, launch.kind, launch.directory, running)});
    }
    co_return co_await answer->wait();
}

} // namespace fb
