#pragma once
// The card that puts an agent's open request before the user: what is asked, where, why, which files,
// who asks, the countdown to its expiry, the details on demand, and the two answers.

#include "AppModel.hpp"
#include "TimelineItemView.hpp"

#include <optional>
#include <string>

namespace fb {

struct ApprovalCardView {
    /// The request shown; another one starts with its details folded.
    UUID request;
    std::string title;
    /// When the request expires, and at the time the card was made "Expires in 4:59 · no answer means
    /// no", and the short form for a narrow card.
    Date expiresAt;
    std::string countdown, shortCountdown;
    std::string command;
    std::string directoryName, directory;
    /// The rows' names and values; a row without a value is left out.
    std::string reasonName;
    std::optional<std::string> reason;
    std::string filesName;
    /// The first eight paths, one a line, and "…and 4 more" for the rest.
    std::optional<std::string> files;
    std::string askedByName, askedBy;
    /// The disclosure's label and what it unfolds to, when the request has details.
    struct Details {
        std::string label;
        DetailBox box;
        bool operator==(const Details&) const = default;
    };
    std::optional<Details> details;
    /// Left out when the card is too narrow for it beside the answers.
    std::string scope;
    std::string deny, approve;
    /// The hints beside the answers' titles.
    std::string denyKeys, approveKeys;
    /// Why the answers are off: the window is cut off from the service that takes them.
    std::optional<std::string> unavailable;

    bool operator==(const ApprovalCardView&) const = default;
};

/// The card for `approval` of `task` at `now`; `home` is the home folder's path, shown as "~".
ApprovalCardView approvalCard(const AppModel& model, const TaskRecord& task, const Approval& approval,
                              Date now, const std::string& home, Localizer& localizer = Localizer::shared());
/// Sets the card's countdown for `now`, as it is drawn again every second.
void setCountdown(ApprovalCardView& view, Date now, Localizer& localizer = Localizer::shared());

/// Which of the card's two arrangements fit a content `width`: the long countdown beside the title, and
/// the scope note beside the answers. The answers themselves never wrap.
struct ApprovalFit {
    bool longCountdown = true;
    bool scope = true;
    bool operator==(const ApprovalFit&) const = default;
};
ApprovalFit approvalFit(double width, double title, double countdown, double scope, double answers);

} // namespace fb
