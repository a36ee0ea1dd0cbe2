#pragma once
// An approval request as an agent adapter reports it.

#include "FBCore/Agents.hpp"
#include "FBCore/Approval.hpp"
#include "FBCore/Coding.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

struct NativeApproval {
    std::string token; ///< the key of `decide` and `approvalClosed` within the session
    ApprovalKind kind = ApprovalKind::command;
    std::string command;
    std::string directory;
    std::string reason;
    std::vector<std::string> files;
    std::string detail;

    /// The request raised when an agent wants to reach a host that is not on its allow-list.
    static NativeApproval connect(std::string token, std::string_view host, std::int64_t port,
                                  AgentKind agent, std::string directory,
                                  const std::vector<std::string>& running);

    bool operator==(const NativeApproval&) const = default;
    FB_FIELDS(NativeApproval, token, kind, command, directory, reason, files, detail)
};

} // namespace fb
