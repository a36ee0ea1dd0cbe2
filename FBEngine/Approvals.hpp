#pragma once
// The approvals part: the card that shows an agent's request, when it expires, and the sentence that closes
// it.

#include "FBAgents/NativeApproval.hpp"
#include "FBCore/Approval.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBCore/TaskRecord.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fb {

/// What the approvals part reads of the engine.
class ApprovalsHost {
public:
    virtual ~ApprovalsHost() = default;
    virtual Date now() const = 0;
    virtual const HostSettings& hostSettings() const = 0;
    /// The id of this opening of the store: a card from an earlier one cannot be answered.
    virtual UUID storeEpoch() const = 0;
};

class Approvals {
public:
    explicit Approvals(const ApprovalsHost& host) : host(host) {}

    /// A pending card for the agent's request in the task's `attempt`: its texts and file list cut to their
    /// bounds, expiring after the settings' minutes. A command on `cagedWork` (work a confined agent wrote
    /// that the user has not accepted) says so before the agent's reason.
    Approval card(NativeApproval request, std::int64_t attempt, bool cagedWork = false) const;
    /// What a command card on such work says.
    static constexpr std::string_view cagedWorkReason =
        "This worktree holds work a confined agent wrote that you have not accepted.";
    /// The task waits for a card that has expired by `at`.
    static bool expired(const TaskRecord& task, Date at);
    /// The sentence that closes a card's item: who ended it, and how.
    std::string closing(ApprovalState state, const std::optional<std::string>& origin) const;

private:
    const ApprovalsHost& host;
};

} // namespace fb
