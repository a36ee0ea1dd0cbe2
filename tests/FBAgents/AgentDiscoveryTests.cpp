#include "FBAgents/AgentDiscovery.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fb {
namespace {

namespace fs = std::filesystem;

class AgentDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup.home = temp / "home";
        setup.systemFolders = {temp / "opt", temp / "usr-local"};
        setup.environment = [](const std::map<std::string, std::string>& extra) {
            auto environment = extra;
            // Keeps a PATH that `extra` already holds, since emplace does not overwrite; otherwise
            // the scripts get just the basic system tools.
            environment.emplace("PATH", "/usr/bin:/bin");
            return environment;
        };
        setup.which = [this](const std::string& name) -> std::optional<std::string> {
            // The slash after the folder name is needed: `/` binds before `+`, so `name` is
            // appended as plain text.
            auto path = temp / "login-path/" + name;
            if (fs::exists(path)) return path;
            return std::nullopt;
        };
    }

    /// A stand-in agent program: a shell script answering its probes.
    std::string program(const std::string& relative, const std::string& body, bool executable = true) {
        auto path = temp.write(relative, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    AgentStatus status(AgentKind kind, AgentConfig config = {}) {
        return Agents::status(kind, config, setup);
    }

    static AgentConfig configured(std::string path, std::vector<std::string> extraArgs = {},
                                  std::map<std::string, std::string> environment = {}) {
        AgentConfig config;
        config.path = std::move(path);
        config.extraArgs = std::move(extraArgs);
        config.environment = std::move(environment);
        return config;
    }

    test::TempFolder temp;
    Agents::DiscoverySetup setup;
};

TEST_F(AgentDiscoveryTest, DemoAgentIsBuiltIn) {
    // Comparing whole values also proves that the fields not set here, such as the path and the
    // problem, keep their defaults.
    AgentStatus expected;
    expected.kind = AgentKind::mock;
    expected.version = "built in";
    EXPECT_EQ(status(AgentKind::mock), expected);
}

TEST_F(AgentDiscoveryTest, ConfiguredPathIsExpandedAndMustBeExecutable) {
    program("home/bin/codex", "echo 'codex-cli 1.2.3'");
    auto found = status(AgentKind::codex, configured("~/bin/codex", {"--x"}));
    EXPECT_EQ(found.path, setup.home + "/bin/codex");
    EXPECT_EQ(found.version, "codex-cli 1.2.3");
    EXPECT_EQ(found.problem, std::nullopt);

    // Without the execute bit the file exists but cannot run; the status still names its path
    // beside the problem.
    program("home/bin/plain", "echo 1", false);
    auto plain = status(AgentKind::codex, configured(setup.home + "/bin/plain"));
    EXPECT_EQ(plain.path, setup.home + "/bin/plain");
    EXPECT_EQ(plain.problem, "No executable at the configured path.");
}

TEST_F(AgentDiscoveryTest, SearchOrderIsLoginPathThenHomeFoldersThenSystemFolders) {
    // Programs are added from the lowest rank to the highest, so each new one must win over those
    // already there. In search order, the first would go on winning and leave the other ranks
    // untested.
    EXPECT_EQ(status(AgentKind::gcode).problem,
              "gcode was not found. Install it, or set its path in Settings.");
    program("usr-local/gcode", "echo v3");
    EXPECT_EQ(status(AgentKind::gcode).path, temp / "usr-local/gcode");
    program("opt/gcode", "echo v2");
    EXPECT_EQ(status(AgentKind::gcode).path, temp / "opt/gcode");
    program("home/.bun/bin/gcode", "echo v1");
    EXPECT_EQ(status(AgentKind::gcode).path, setup.home + "/.bun/bin/gcode");
    program("login-path/gcode", "echo v0");
    EXPECT_EQ(status(AgentKind::gcode).version, "v0");
}

TEST_F(AgentDiscoveryTest, VersionIsTheFirstNonEmptyLineAndAFailedProbeIsAProblem) {
    program("login-path/dsh", "printf '\\n\\n\\t dsh 0.9 \\nmore\\n'");
    EXPECT_EQ(status(AgentKind::dsh).version, "dsh 0.9");
    // A probe that succeeds without output gives an empty version, unlike the failed one below,
    // which gives none.
    program("login-path/dsh", "true");
    EXPECT_EQ(status(AgentKind::dsh).version, "");

    auto real = program("real/dsh", "exit 1");
    // The old script has to go first, because create_symlink fails on an existing name. The status
    // then reports the link's target, not the link.
    fs::remove(temp / "login-path/dsh");
    fs::create_symlink(real, temp / "login-path/dsh");
    auto failed = status(AgentKind::dsh);
    EXPECT_EQ(failed.path, real);
    EXPECT_EQ(failed.version, std::nullopt);
    EXPECT_EQ(failed.problem, "dsh --version did not run.");
}

TEST_F(AgentDiscoveryTest, SignInProbesGiveTheNoticeAndTheCommand) {
    const std::string notice =
        "Not signed in. Run the sign-in command from Settings \u203A Agents in Terminal.";
    auto codex = program("login-path/it's/codex",
                         "[ \"$1\" = login ] && { echo 'Error: Not Logged In' >&2; exit 1; }; echo 1.0");
    auto found = status(AgentKind::codex, configured(codex));
    EXPECT_EQ(found.notice, notice);
    // The quote in the folder name must survive a shell: `it's` becomes `it'\''s`, which closes
    // the quoted text, adds an escaped quote and opens it again.
    EXPECT_EQ(found.signIn, "'" + temp / "login-path/it'\\''s/codex" + "' login");
    // The same signed-out answer gives no notice once the configuration sets an environment
    // variable.
    EXPECT_EQ(status(AgentKind::codex, configured(codex, {}, {{"A", "b"}})).notice, std::nullopt);

    // A failed login probe alone is not enough for the notice; its text must say so.
    program("login-path/codex", "[ \"$1\" = login ] && { echo 'network down'; exit 1; }; echo 1.0");
    EXPECT_EQ(status(AgentKind::codex).notice, std::nullopt);

    struct Case {
        std::string answer;
        bool signedOut;
    };
    // Each answer comes with exit code 1, so the content decides: `loggedIn` must be the boolean
    // false, not the text "false", and `authMethod` must be "none".
    const Case cases[] = {
        {R"({"loggedIn":false,"authMethod":"none"})", true},
        {R"({"loggedIn":false,"authMethod":"apiKey"})", false},
        {R"({"loggedIn":"false","authMethod":"none"})", false},
        {R"({"authMethod":"none"})", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        program("login-path/claude", "[ \"$1\" = auth ] && { echo '" + c.answer + "'; exit 1; }; echo 2.0");
        auto claude = status(AgentKind::claude);
        EXPECT_EQ(claude.notice.has_value(), c.signedOut) << c.answer;
        if (c.signedOut) {
            EXPECT_EQ(claude.signIn, "'" + temp / "login-path/claude" + "' auth login");
        }
    }
}

TEST_F(AgentDiscoveryTest, OpenCodeListsItsModels) {
    // Of the printed lines, "Models" and "local" lack a slash and "an/odd name" has a space, so
    // they are dropped. The last line becomes "env/x" only if the configured environment reaches
    // the probe, and the script lists models only if `models` comes before "--debug".
    program("login-path/opencode", "[ \"$1\" = models ] && { printf 'Models\\n\\n  openai/gpt-5  \\nlocal\\n"
                                   "an/odd name\\n'; echo \"$FOO/x\"; exit 0; }; echo 0.5");
    auto found = status(AgentKind::opencode, configured("", {"--debug"}, {{"FOO", "env"}}));
    EXPECT_EQ(found.models, (std::vector<std::string>{"openai/gpt-5", "env/x"}));
    program("login-path/opencode", "[ \"$1\" = models ] && exit 2; echo 0.5");
    EXPECT_EQ(status(AgentKind::opencode).models, std::nullopt);
}

TEST_F(AgentDiscoveryTest, BundledProgramsAreTriedNewestClaudeFirst) {
    auto root = setup.home + "/Library/Application Support/Claude/claude-code";
    // Versions compare as numbers: 2.10.0 precedes 2.9.1, though text order would reverse them.
    // Within one version, `a` precedes `z`. Only folders are made, so the returned paths need not
    // exist.
    for (auto folder : {"/2.9.1/b", "/2.10.0/z", "/2.10.0/a"})
        fs::create_directories(root + folder);
    EXPECT_EQ(Agents::bundled(AgentKind::claude, setup.home),
              (std::vector<std::string>{root + "/2.10.0/a/claude.app/Contents/MacOS/claude",
                                        root + "/2.10.0/z/claude.app/Contents/MacOS/claude",
                                        root + "/2.9.1/b/claude.app/Contents/MacOS/claude"}));
    EXPECT_EQ(
        Agents::bundled(AgentKind::codex, "/h"),
        (std::vector<std::string>{"/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
                                  "/h/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex"}));
    EXPECT_TRUE(Agents::bundled(AgentKind::opencode, "/h").empty());
}

} // namespace
} // namespace fb
