#pragma once
// Running ACP sessions against the fake-agent program inside the real cage: a folder below /var/tmp
// (the cage gives the agent a /tmp of its own), scenarios in the agent's protocol, and the frames the
// agent received, recorded in a folder the cage lets it write.

#include "AgentPeer.hpp"

#include "FBAgents/ACPSession.hpp"
#include "FBAgents/Cage.hpp"

#include <filesystem>
#include <fstream>

namespace fb::testing {

class ACPPeerTest : public SessionRunTest {
protected:
    using Json = nlohmann::json;

    void SetUp() override {
        if (!Cage::isAvailable()) GTEST_SKIP() << "bubblewrap cannot make user namespaces on this machine";
        for (const char* folder : {"work", "home", "data/agents"})
            std::filesystem::create_directories(root / folder);
    }

    /// Where the agent records what it received: its harness's folder, which the cage replaces by one of
    /// its own that it may write.
    std::string recordFolder(AgentKind kind) const {
        return kind == AgentKind::dsh ? root / "home/dsh" : root / "home/data/opencode";
    }
    /// That folder as it lies outside: the agent's own, in the data directory.
    std::string recordedFolder(AgentKind kind) const {
        return Cage::ownFolder(root / "data/agents", kind, kind == AgentKind::dsh ? "home" : "data");
    }

    /// A launch of the fake agent as `kind` in the worktree, playing the steps.
    AgentLaunch launch(AgentKind kind, const Json& steps, AccessMode access = AccessMode::supervised) {
        std::ofstream(root / "scenario.json") << Json{{"steps", steps}}.dump();
        AgentLaunch made;
        made.kind = kind;
        made.executable = fakeAgent();
        made.directory = root / "work";
        made.access = access;
        made.home = root / "data/agents";
        made.dataDirectory = root / "data";
        made.environment = {{"PATH", "/usr/bin:/bin"},
                            {"HOME", root / "home"},
                            {"XDG_DATA_HOME", root / "home/data"},
                            {"DSH_HOME", root / "home/dsh"},
                            {"FAKE_AGENT_SCENARIO", root / "scenario.json"},
                            {"FAKE_AGENT_RECORD", recordFolder(kind)}};
        recorded = recordedFolder(kind);
        return made;
    }

    /// The frames the agent received, decoded.
    std::vector<Json> received() const { return recordedFrames(recorded + "/frames"); }
    /// The received frames of one method.
    std::vector<Json> sent(const std::string& method) const {
        std::vector<Json> frames;
        for (auto& frame : received())
            if (frame.value("method", "") == method) frames.push_back(frame);
        return frames;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Json environment() const {
        std::ifstream in(recorded + "/env.json");
        return Json::parse(in);
    }

    /// The agent's side of a handshake that opens session "S" with the given result members.
    static Json opening(Json initialize = Json::object(), Json opened = Json::object()) {
        initialize["protocolVersion"] = 1;
        if (!opened.contains("sessionId")) opened["sessionId"] = "S";
        return Json::array({
            {{"expect", {{"method", "initialize"}}}, {"capture", {{"i", "/id"}}}},
            {{"send", {{"jsonrpc", "2.0"}, {"id", "${i}"}, {"result", initialize}}}},
            {{"expect", {{"method", "session/new"}}}, {"capture", {{"n", "/id"}}}},
            {{"send", {{"jsonrpc", "2.0"}, {"id", "${n}"}, {"result", opened}}}},
        });
    }
    /// Waits for the prompt, capturing its id as "p".
    static Json awaitPrompt() {
        return {{"expect", {{"method", "session/prompt"}}}, {"capture", {{"p", "/id"}}}};
    }
    /// One session/update of session "S".
    static Json update(Json body) {
        return {{"send",
                 {{"jsonrpc", "2.0"},
                  {"method", "session/update"},
                  {"params", {{"sessionId", "S"}, {"update", body}}}}}};
    }
    /// Answers the prompt.
    static Json answer(Json result) {
        return {{"send", {{"jsonrpc", "2.0"}, {"id", "${p}"}, {"result", result}}}};
    }
    static Json steps(std::initializer_list<Json> parts) {
        Json all = Json::array();
        for (const auto& part : parts) {
            if (part.is_array()) {
                for (const auto& step : part)
                    all.push_back(step);
            } else {
                all.push_back(part);
            }
        }
        return all;
    }

    asio::awaitable<std::shared_ptr<ACPSession>> start(AgentLaunch made) {
        co_return co_await ACPSession::start(std::move(made), clock);
    }
    /// Starts the session and takes its events through the end of the first turn after `message`.
    std::vector<AgentEvent> turn(const AgentLaunch& made, const std::string& message = "go") {
        return turns(made, {message});
    }
    /// Starts the session and takes its events through the end of the turn after each message.
    std::vector<AgentEvent> turns(const AgentLaunch& made, const std::vector<std::string>& messages) {
        std::vector<AgentEvent> events;
        run([&]() -> asio::awaitable<void> {
            auto session = co_await start(made);
            for (const auto& message : messages) {
                co_await session->send(message);
                auto more = co_await eventsThrough<AgentEvent::turnEnded>(*session);
                events.insert(events.end(), more.begin(), more.end());
            }
            co_await session->shutdown();
        });
        return events;
    }
    /// The sentence a start fails with.
    std::string failedStart(const AgentLaunch& made) {
        std::string sentence;
        run([&]() -> asio::awaitable<void> {
            try {
                co_await start(made);
            } catch (const std::exception& error) {
                sentence = error.what();
            }
        });
        return sentence;
    }

    /// In /var/tmp: the sandbox gives the agent a private /tmp.
    test::TempFolder root{"/var/tmp"};
    std::string recorded;
};

/// The events of one case, in order.
template <class Case> std::vector<Case> only(const std::vector<AgentEvent>& events) {
    std::vector<Case> found;
    for (const auto& event : events)
        if (auto* item = std::get_if<Case>(&event.value)) found.push_back(*item);
    return found;
}

} // namespace fb::testing
