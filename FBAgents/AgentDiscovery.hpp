#pragma once
// Finding an agent's program, its version, whether someone is signed in, and OpenCode's models.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Agents.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::Agents {

/// Where discovery looks and how long each probe may take; `standard()` is the running user's.
struct DiscoverySetup {
    std::string home;
    /// A program's path on the login PATH.
    std::function<std::optional<std::string>(const std::string& name)> which;
    /// The environment of a probe, given the agent's own variables.
    std::function<std::map<std::string, std::string>(const std::map<std::string, std::string>& extra)>
        environment;
    /// Searched after the folders under home.
    std::vector<std::string> systemFolders{"/opt/homebrew/bin", "/usr/local/bin"};
    double versionTimeout = 15;
    double slowVersionTimeout = 40; ///< DeepSeek Harness
    double signInTimeout = 12;
    double modelsTimeout = 25;

    static DiscoverySetup standard();
};

/// What is known of one agent; never fails. Blocks while its probes run. A version check that does not
/// end in time is tried once more with twice the time before the agent gets `tookTooLong`.
AgentStatus status(AgentKind kind, const AgentConfig& config,
                   const DiscoverySetup& setup = DiscoverySetup::standard());

/// The problem of an agent whose version check did not end in time, even the second time.
std::string tookTooLong(std::string_view executableName);

/// Ends the checks that run now (the engine stops); the status calls running now start no further
/// check. Later calls check as usual.
void endProbes();

/// Candidate program paths inside application bundles, in the order to try.
std::vector<std::string> bundled(AgentKind kind, const std::string& home);

/// The not-signed-in sentence when the sign-in probe shows that nobody is signed in.
std::optional<std::string> signedOut(AgentKind kind, const std::string& path,
                                     const DiscoverySetup& setup = DiscoverySetup::standard());

/// OpenCode's "provider/model" names, when they can be read.
std::optional<std::vector<std::string>> listed(AgentKind kind, const std::string& path,
                                               const AgentConfig& config,
                                               const DiscoverySetup& setup = DiscoverySetup::standard());

} // namespace fb::Agents
