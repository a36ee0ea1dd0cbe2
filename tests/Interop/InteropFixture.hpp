#pragma once
// The real FernbrightHost on a temporary data directory, reached through the app's client, running one
// real agent harness (installed by scripts/harnesses.sh) whose model is played by fake-model-api.

#include "FBAgents/LineProcess.hpp"
#include "FBCore/Agents.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBCore/WireRequests.hpp"
#include "FBIPC/IPCClient.hpp"
#include "tests/FBIPC/IPCTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb::test {

/// A program built beside the tests (FB_TEST_BIN, else build/bin), as an absolute path.
std::string builtProgram(const std::string& name);
/// An installed harness's program, or "" when it is not installed.
std::string installedHarness(AgentKind agent);
/// The name a harness's row of the table carries.
std::string rowName(AgentKind agent);

class InteropFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Starts the service on the data directory and waits for its first answer.
    void startService();
    /// Ends the service with the signal and waits for its exit; its exit status.
    int endService(int signal);

    /// Starts fake-model-api with the script (Replies.hpp) in the mode `agent`'s harness speaks, in place of
    /// the one `agent` had; those of other harnesses go on.
    void startModel(AgentKind agent, const std::string& script);
    /// The requests the fake-model-api started last logged, one JSON object each.
    std::vector<nlohmann::json> modelRequests() const;

    /// The harness's settings against its running fake-model-api.
    AgentConfig harnessConfig(AgentKind agent);
    /// Stores the agent's settings, without a fallback agent.
    void configure(AgentKind agent, AgentConfig config);

    Response send(Request request) { return io.run(client->send(std::move(request))); }
    SyncReply sync();
    Receipt command(CommandOp op);
    TaskRecord task(const UUID& id);
    std::vector<TimelineItem> timeline(const UUID& id);
    /// Polls the task until `done` holds for it (or two minutes pass: then the test fails); the task then.
    /// A card asking to reach the network is denied meanwhile.
    TaskRecord waitFor(const UUID& id, const std::function<bool(const TaskRecord&)>& done,
                       const std::string& what);
    /// The file at `path` on the branch, or nothing when the branch does not hold it.
    std::optional<std::string> onBranch(const std::string& branch, const std::string& path);
    /// The processes of this test's agents still alive (everything started with this test's mark), as
    /// "pid command" lines.
    std::vector<std::string> agentProcesses() const;
    /// A folder of its own below the test's root.
    std::string folder(const std::string& name);

    TempFolder root;
    RuntimeFolder runtime{root.path};
    IOThread io;
    std::filesystem::path data = root.path / "data";
    std::filesystem::path repo;
    UUID project;
    std::unique_ptr<LineProcess> service;
    std::unique_ptr<XPCHost> client;
    /// Each harness's fake model, and the port it listens on.
    std::map<AgentKind, std::pair<std::unique_ptr<LineProcess>, std::string>> models;
    std::string modelLog;
};

} // namespace fb::test
