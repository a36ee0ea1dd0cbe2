// The real agent harnesses (installed by scripts/harnesses.sh) doing a task through the engine, their
// model played by fake-model-api. Run by ./test.sh --interop only: they need the installed harnesses.

#include "../FBEngine/EngineFixture.hpp"

#include "FBAgents/LineProcess.hpp"
#include "FBCore/Subprocess.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fb::test {
namespace {

std::string binFolder() {
    const char* bin = std::getenv("FB_TEST_BIN");
    return bin ? bin : "build/bin";
}

std::string harnessFolder() {
    const char* folder = std::getenv("FB_HARNESSES");
    return folder ? folder : binFolder() + "/../harnesses";
}

class HarnessInterop : public EngineFixture {
protected:
    HarnessInterop() { runsTasks = true; }

    void SetUp() override {
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
    }
    void TearDown() override {
        EngineFixture::TearDown();
        if (api) api->terminate(1);
    }

    /// Starts fake-model-api in the mode on the loopback address; its port.
    std::string startAPI(const std::string& mode, const std::string& address = "127.0.0.1") {
        log = (root / "requests.jsonl").string();
        api = std::make_shared<LineProcess>(
            binFolder() + "/fake-model-api",
            std::vector<std::string>{"--mode", mode, "--listen", address, "--log", log}, root.string(),
            Subprocess::baseEnvironment(), '\n', std::nullopt, apiInput.get_executor());
        for (int tries = 0; tries < 500; ++tries) {
            if (auto line = api->lines().tryNext()) return *line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "fake-model-api printed no port";
        return "0";
    }
    /// A folder of its own below the test's root.
    std::string folder(const std::string& name) {
        auto path = root / name;
        std::filesystem::create_directories(path);
        return path.string();
    }
    std::string harness(const std::string& name) {
        auto path = harnessFolder() + "/node_modules/.bin/" + name;
        if (!std::filesystem::exists(path)) ADD_FAILURE() << path << " is missing: run scripts/harnesses.sh";
        return path;
    }
    void configure(AgentKind agent, AgentConfig config) {
        auto settings = on([&] { return inside().settings; });
        settings.agents[std::string(rawValue(agent))] = std::move(config);
        made(CommandOp{CommandOp::updateSettings{settings}});
    }

    /// Creates the task, denies the network cards it raises, approves its one command card, and checks the
    /// committed out.txt and the command item.
    void runTask(AgentKind agent, AccessMode access, const std::string& model = "") {
        NewTask request = newTask(project, "Create the file out.txt that holds the word hi.");
        request.agent = agent;
        request.access = access;
        request.model = model;
        UUID id = made(CommandOp{CommandOp::createTask{request}});
        TaskRecord waiting;
        for (int cards = 0; cards < 5; ++cards) {
            waiting = waitFor(id, [](const TaskRecord& task) {
                return task.state == TaskState::waitingApproval || task.state == TaskState::failed ||
                       task.state == TaskState::attention;
            });
            if (!waiting.approval || !waiting.approval->command.starts_with("Connect to ")) break;
            std::cout << "denied: " << waiting.approval->command << "\n";
            Receipt denied = command(CommandOp{CommandOp::decide{id, waiting.approval->id, false}});
            ASSERT_TRUE(denied.ok) << denied.message;
            waitFor(id, [&](const TaskRecord& task) {
                return !task.approval || task.approval->id != waiting.approval->id;
            });
        }
        ASSERT_EQ(waiting.state, TaskState::waitingApproval) << waiting.note << "\n" << requests();
        ASSERT_TRUE(waiting.approval);
        EXPECT_NE(waiting.approval->command.find("echo hi > out.txt"), std::string::npos)
            << waiting.approval->command;
        std::cout << "card: " << waiting.approval->command << " | files: ";
        for (const auto& file : waiting.approval->files)
            std::cout << file << " ";
        std::cout << "| reason: " << waiting.approval->reason << "\n";
        Receipt receipt = command(CommandOp{CommandOp::decide{id, waiting.approval->id, true}});
        ASSERT_TRUE(receipt.ok) << receipt.message;

        auto done = waitFor(id, [](const TaskRecord& task) {
            return task.state == TaskState::reviewReady || task.state == TaskState::failed ||
                   task.state == TaskState::attention;
        });
        ASSERT_EQ(done.state, TaskState::reviewReady) << done.note << "\n" << requests();
        auto items = itemsOf(id);
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const TimelineItem& item) {
            return item.kind == ItemKind::command && item.text.find("echo hi > out.txt") != std::string::npos;
        }));
        auto shown = Subprocess::run("/usr/bin/git", {"show", done.branch + ":out.txt"}, repo.string(),
                                     std::nullopt, std::nullopt, 30);
        EXPECT_EQ(shown.status, 0) << shown.errorText();
        EXPECT_EQ(shown.text(), "hi\n");
    }
    std::string requests() const {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path repo;
    UUID project;
    asio::io_context apiInput; ///< nothing is written to the API: its input is never served
    std::shared_ptr<LineProcess> api;
    std::string log;
};

TEST_F(HarnessInterop, ClaudeCodeAsksBeforeItsCommandAndTheResultIsCommitted) {
    auto port = startAPI("anthropic");
    AgentConfig config;
    config.path = harness("claude");
    config.environment = {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port},
                          {"ANTHROPIC_API_KEY", "dummy"},
                          {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                          {"DISABLE_AUTOUPDATER", "1"},
                          {"HOME", folder("claude-home")},
                          {"CLAUDE_CONFIG_DIR", folder("claude-config")}};
    configure(AgentKind::claude, config);
    runTask(AgentKind::claude, AccessMode::askAlways);
}

TEST_F(HarnessInterop, CodexAsksOnlyForTheEscalatedCallAndTheResultIsCommitted) {
    auto port = startAPI("responses");
    auto home = folder("codex-home");
    std::ofstream(home + "/config.toml") << "model = \"fake-model\"\n"
                                            "model_provider = \"fake\"\n\n"
                                            "[model_providers.fake]\n"
                                            "name = \"Fake\"\n"
                                            "base_url = \"http://127.0.0.1:" +
                                                port +
                                                "/v1\"\n"
                                                "wire_api = \"responses\"\n"
                                                "request_max_retries = 0\n"
                                                "stream_max_retries = 0\n";
    AgentConfig config;
    config.path = harness("codex");
    config.environment = {{"HOME", folder("codex-user")}, {"CODEX_HOME", home}};
    configure(AgentKind::codex, config);
    runTask(AgentKind::codex, AccessMode::supervised);
}

TEST_F(HarnessInterop, OpenCodeInTheCageAsksBeforeItsCommandAndTheResultIsCommitted) {
    // Not 127.0.0.1: the cage has no route there, and NO_PROXY would keep it off the gate.
    auto port = startAPI("chat", "127.0.0.2");
    nlohmann::json provider = {
        {"npm", "@ai-sdk/openai-compatible"},
        {"name", "Fake"},
        {"options", {{"baseURL", "http://127.0.0.2:" + port + "/v1"}, {"apiKey", "dummy"}}},
        {"models", {{"fake-model", {{"name", "Fake model"}, {"tool_call", true}}}}}};
    nlohmann::json content = {{"provider", {{"fake", provider}}},
                              {"model", "fake/fake-model"},
                              {"small_model", "fake/fake-model"},
                              {"enabled_providers", {"fake"}}};
    AgentConfig config;
    config.path = harness("opencode");
    config.environment = {{"HOME", folder("opencode-home")},
                          {"XDG_CONFIG_HOME", folder("opencode-config")},
                          {"XDG_DATA_HOME", folder("opencode-data")},
                          {"XDG_CACHE_HOME", folder("opencode-cache")},
                          {"XDG_STATE_HOME", folder("opencode-state")},
                          {"OPENCODE_DISABLE_MODELS_FETCH", "true"},
                          {"OPENCODE_DISABLE_AUTOUPDATE", "true"},
                          {"OPENCODE_DISABLE_LSP_DOWNLOAD", "true"},
                          {"OPENCODE_CONFIG_CONTENT", content.dump()}};
    config.hosts = {"127.0.0.2"};
    configure(AgentKind::opencode, config);
    runTask(AgentKind::opencode, AccessMode::supervised, "fake/fake-model");
}

} // namespace
} // namespace fb::test
