// A paired phone's requests: the phone's own checks and command budget before the engine answers, and the
// phone's reduced view of a sync reply.

#include "FBEngine/Remote.hpp"

#include "FBAgents/DemoScript.hpp"

#include <algorithm>
#include <filesystem>

namespace fb {

namespace {

/// The agent kinds the phone app knows.
bool knownToPhones(AgentKind kind) {
    return kind == AgentKind::codex || kind == AgentKind::claude || kind == AgentKind::gcode ||
           kind == AgentKind::mock;
}

Response refusal(std::string text) {
    return Response{Response::error{std::move(text)}};
}

// Shared by the sendMessage and createTask checks in handleRemote, so both refuse with the same
// words.
const char* const scriptLines = "The demo agent's script lines can only be used from the Mac.";

// Works on the reply it was handed by value and returns that same object, so only the phone's copy
// loses data. Machine-specific details are blanked, and records naming an agent outside
// knownToPhones are removed whole.
SyncReply phoneView(SyncReply reply) {
    reply.groups.clear();
    // The groups were just cleared, so a task that belongs to one would point at nothing and goes
    // too. A task also goes when its handoff or comeback came from an unknown kind, even if its
    // present agent is known.
    std::erase_if(reply.tasks, [](const TaskRecord& task) {
        return task.group || !knownToPhones(task.agent) ||
               (task.handoff && !knownToPhones(task.handoff->from)) ||
               (task.comeback && !knownToPhones(task.comeback->from));
    });
    std::erase_if(reply.host.agents, [](const AgentStatus& status) { return !knownToPhones(status.kind); });
    for (AgentStatus& status : reply.host.agents) {
        status.path.reset();
        status.signIn.reset();
        status.models.reset();
    }
    reply.host.dataDirectory = "";
    // The keys here are raw strings, so an entry whose key does not parse as an AgentKind is
    // dropped along with the unknown kinds.
    std::erase_if(reply.settings.agents, [](const auto& entry) {
        auto kind = enumFromRaw<AgentKind>(entry.first);
        return !kind || !knownToPhones(*kind);
    });
    for (auto& [key, config] : reply.settings.agents) {
        config.path = "";
        config.extraArgs.clear();
        config.environment.clear();
        config.hosts.clear();
        config.autoAllow = false;
        // Only the last path component stays: "/models/small.gguf" becomes "small.gguf", and an
        // empty value stays empty.
        config.localModel = std::filesystem::path(config.localModel).filename().string();
    }
    // Both replacements are kinds that knownToPhones accepts, so these two fields never name one
    // whose entry was removed above.
    if (!knownToPhones(reply.settings.defaultAgent)) reply.settings.defaultAgent = AgentKind::codex;
    if (!knownToPhones(reply.settings.fallbackAgent)) reply.settings.fallbackAgent = AgentKind::gcode;
    return reply;
}

} // namespace

// With limit 20 and rate 5, a full budget passes 20 commands in one instant and refuses the next.
// Half a second later it holds 2.5 tokens, enough for two more, and the remaining 0.5 carries
// over.
bool CommandBudget::take(Date now) {
    // A clock set back refills nothing.
    double elapsed = std::max(0.0, now.secondsSince(stamp));
    tokens = std::min(limit, tokens + rate * elapsed);
    // The stamp moves even when the command is refused, otherwise the next call would credit the
    // same seconds twice. It also follows a clock set back, so refilling resumes from the new
    // time.
    stamp = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

Response Remote::forPhone(Response response) {
    if (auto* reply = std::get_if<Response::sync>(&response.value))
        reply->_0 = phoneView(std::move(reply->_0));
    return response;
}

// Runs the checks in order (pairing, allowed request, command content, budget), then hands the
// request to the host and reduces the answer with forPhone. An early refusal returns before the
// host sees anything.
asio::awaitable<Response> Remote::handleRemote(Request request, std::string device, UUID peer) {
    auto entry = peers.find(peer);
    // Looked up again for each request, since access may be switched off or the device removed
    // while the connection is open. A connection with no confirmed device holds an empty optional,
    // which never equals the given id.
    if (!host->settings().remoteAccess || entry == peers.end() || entry->second.device != device ||
        !devices.contains(device))
        co_return refusal("This phone is no longer paired with the Mac.");
    if (!request.allowedFromPhone()) co_return refusal("That can only be done on the Mac.");
    if (const auto* command = std::get_if<Request::command>(&request.value)) {
        const CommandOp& op = command->_0.op;
        if (const auto* message = std::get_if<CommandOp::sendMessage>(&op.value)) {
            if (host->agentOf(message->task) == AgentKind::mock && MockScript::isScripted(message->text))
                co_return refusal(scriptLines);
        }
        if (const auto* create = std::get_if<CommandOp::createTask>(&op.value)) {
            const HostSettings& settings = host->settings();
            // A request that names no agent runs on the default one, so both the script check and
            // the model check below must use the resolved kind.
            AgentKind agent = create->_0.agent.value_or(settings.defaultAgent);
            if (agent == AgentKind::mock && MockScript::isScripted(create->_0.prompt))
                co_return refusal(scriptLines);
            const std::string& model = create->_0.model;
            if (!model.empty()) {
                AgentConfig config = settings.config(agent);
                // The agent's configured model is accepted even when its models list does not
                // contain it. An empty model skips the check altogether.
                if (model != config.model &&
                    std::find(config.models.begin(), config.models.end(), model) == config.models.end())
                    co_return refusal("Choose one of the models set up on the Mac.");
            }
        }
        // try_emplace creates a full budget on the device's first command and leaves an existing
        // one as it is. Being keyed by device, the budget is shared by all its connections.
        // Requests other than commands, and commands refused above, cost no token.
        auto [budget, made] = budgets.try_emplace(device, CommandBudget{CommandBudget::limit, host->now()});
        if (!budget->second.take(host->now()))
            co_return refusal("Too many commands at once. Try again in a moment.");
    }
    touch(device);
    // Copied into a local because removeDevice may erase the entry while this coroutine is
    // suspended below.
    std::string origin = devices.at(device).name;
    std::string client = "device:" + device;
    Response answer;
    // The await is inside the try as well, so a standard exception thrown while the request is
    // handled reaches the phone as a refusal.
    try {
        auto handling = host->handle(std::move(request), std::move(client), std::move(origin));
        answer = co_await std::move(handling);
    } catch (const std::exception& error) {
        answer = refusal(error.what());
    }
    co_return forPhone(std::move(answer));
}

} // namespace fb
