#pragma once
// Who and what the engine is; it rides in every sync reply.

#include "AgentSettings.hpp"
#include "Coding.hpp"
#include "WireRemote.hpp"

#include <string>
#include <vector>

namespace fb {

struct HostInfo {
    std::string hostID; ///< made once, when the store creates its database
    UUID epoch;         ///< made anew each time the store opens
    std::string build;  ///< the version of the program running the engine
    bool embedded = false;
    std::vector<AgentStatus> agents;
    std::string dataDirectory;
    std::string name; ///< the computer's name
    RemoteBrief remote;

    bool operator==(const HostInfo&) const = default;
    FB_FIELDS(HostInfo, hostID, epoch, build, embedded, agents, dataDirectory, name, remote)
};

} // namespace fb
