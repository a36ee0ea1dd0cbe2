// Approval cards: their texts and expiry, and the sentences that close them.

#include "FBEngine/Approvals.hpp"

#include "FBCore/TextBound.hpp"

namespace fb {

namespace {

// Byte limits of a card's texts, and how many of its files it lists.
constexpr std::size_t commandLimit = 8'000;
constexpr std::size_t reasonLimit = 2'000;
constexpr std::size_t detailLimit = 40'000;
constexpr std::size_t fileLimit = 100;

// The limit bounds what goes into `visible`, not the length of what comes out.
std::string shown(const std::string& text, std::size_t limit) {
    return TextBound::visible(TextBound::head(text, limit));
}

} // namespace

Approval Approvals::card(NativeApproval request, std::int64_t attempt, bool cagedWork) const {
    // Only a longer list is cut: 130 files keep their first 100, while 3 files stay 3.
    if (request.files.size() > fileLimit) request.files.resize(fileLimit);
    // One clock reading serves as both creation time and base of the expiry, so a setting of 30
    // minutes puts the expiry exactly 1800 seconds after creation.
    Date at = host.now();
    std::string reason = std::move(request.reason);
    // The sentence goes in front because the reason is cut to its head below: an overlong reason
    // from the agent then loses its own end, not this warning.
    if (cagedWork && request.kind == ApprovalKind::command)
        reason = std::string(cagedWorkReason) + (reason.empty() ? "" : " " + reason);
    return Approval::make(request.kind, shown(request.command, commandLimit), request.directory,
                          shown(reason, reasonLimit), std::move(request.files),
                          shown(request.detail, detailLimit),
                          at.adding(static_cast<double>(host.hostSettings().approvalMinutes) * 60), attempt,
                          host.storeEpoch(), at);
}

// The bound is inclusive, so a card expires at the very moment of `expiresAt`. An answered card
// never counts.
bool Approvals::expired(const TaskRecord& task, Date at) {
    return task.state == TaskState::waitingApproval && task.approval &&
           task.approval->state == ApprovalState::pending && task.approval->expiresAt <= at;
}

std::string Approvals::closing(ApprovalState state, const std::optional<std::string>& origin) const {
    switch (state) {
    case ApprovalState::approved:
        return origin ? "Approved once from " + *origin + "." : "Approved once by you.";
    case ApprovalState::denied:
        return origin ? "Denied from " + *origin + "." : "Denied by you.";
    case ApprovalState::expired: {
        std::int64_t minutes = host.hostSettings().approvalMinutes;
        return "Expired after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
               ", so it was treated as not approved.";
    }
    // Both share the sentence after the switch, since neither ended by an answer or by time.
    case ApprovalState::pending:
    case ApprovalState::invalidated:
        break;
    }
    return "Withdrawn before you decided.";
}

} // namespace fb
