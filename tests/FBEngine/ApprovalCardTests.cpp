// The approvals part on a fake engine: a card's bounds and expiry, and the sentences that close it.

#include "FBEngine/Approvals.hpp"

#include <gtest/gtest.h>

namespace fb::test {
namespace {

// Stands in for the engine behind Approvals, supplying the time, the settings and the store's
// epoch. The fields are public so that a test can set them directly, and a change made after an
// Approvals object was built is seen by it, as the closing sentences below show.
class FakeApprovals : public ApprovalsHost {
public:
    Date now() const override { return clock; }
    const HostSettings& hostSettings() const override { return settings; }
    UUID storeEpoch() const override { return epoch; }

    // A fixed start time makes expiry exact, as nothing moves the clock unless a test does. The
    // epoch is random, so a card can match it only by taking it from the host.
    Date clock = Date::fromUnixSeconds(1'800'000'000);
    HostSettings settings;
    UUID epoch = UUID::random();
};

TEST(ApprovalCard, ExpiresAfterTheSettingsMinutesOnlyWhileTheTaskWaitsForIt) {
    FakeApprovals view;
    view.settings.approvalMinutes = 15;
    NativeApproval request;
    request.command = "rm -rf build";
    TaskRecord task;
    task.state = TaskState::waitingApproval;
    // The card takes its attempt from the argument, and its epoch and creation time from the host.
    // The task must also be in waitingApproval for the card to expire.
    task.approval = Approvals(view).card(request, 3);
    EXPECT_EQ(task.approval->attempt, 3);
    EXPECT_EQ(task.approval->epoch, view.epoch);
    EXPECT_EQ(task.approval->createdAt, view.clock);

    // after is in seconds from the card's creation, and edit changes the waiting task before the
    // check.
    struct Case {
        const char* name;
        double after;
        std::function<void(TaskRecord&)> edit;
        bool expired;
    };
    // With 15 minutes the limit is 900 seconds: at 899 the card is still open, and at exactly 900
    // it has expired. The last three cases are far past the limit and stay unexpired because the
    // card was decided, the task is no longer waiting, or there is no card.
    std::vector<Case> cases = {
        {"a second before", 15 * 60 - 1, [](TaskRecord&) {}, false},
        {"on the minute", 15 * 60, [](TaskRecord&) {}, true},
        {"long after", 3600, [](TaskRecord&) {}, true},
        {"already decided", 3600, [](TaskRecord& t) { t.approval->state = ApprovalState::denied; }, false},
        {"the task stopped meanwhile", 3600, [](TaskRecord& t) { t.state = TaskState::stopped; }, false},
        {"no card", 3600, [](TaskRecord& t) { t.approval.reset(); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case edits its own copy, so one edit can't leak into the next.
        TaskRecord waiting = task;
        test.edit(waiting);
        // expired is called without an Approvals object and gets only the task and a time, so the
        // deadline has to come from what the card recorded when it was made.
        EXPECT_EQ(Approvals::expired(waiting, view.clock.adding(test.after)), test.expired);
    }
}

TEST(ApprovalCard, TextsAndFilesAreCutToTheirBounds) {
    FakeApprovals view;
    NativeApproval request;
    // The command and detail exceed their limits of 8,000 and 40,000 bytes. The checks below allow
    // four bytes beyond each limit.
    request.command = std::string(9'000, 'x');
    request.reason = "why\x1b[31m";
    request.detail = std::string(50'000, 'd');
    // Of the files f0 to f149 the first hundred are kept, so the last one left is f99.
    for (int i = 0; i < 150; ++i)
        request.files.push_back("f" + std::to_string(i));
    Approval card = Approvals(view).card(request, 1);
    EXPECT_LE(card.command.size(), 8'000u + 4);
    EXPECT_LE(card.detail.size(), 40'000u + 4);
    ASSERT_EQ(card.files.size(), 100u);
    EXPECT_EQ(card.files.back(), "f99");
    // The escape byte that starts a terminal colour code must not reach the card.
    EXPECT_EQ(card.reason.find('\x1b'), std::string::npos);
}

TEST(ApprovalCard, AReasonAfterTheCagedWorkSentenceIsCutToTheSameBound) {
    FakeApprovals view;
    NativeApproval request;
    request.kind = ApprovalKind::command;
    request.command = "make test";
    request.reason = std::string(5'000, 'r');
    // With the third argument set, the card's reason begins with cagedWorkReason and the request's
    // own reason comes after it. The limit of 2,000 applies to the joined text, so the added
    // sentence can't push it over.
    Approval card = Approvals(view).card(request, 1, true);
    // rfind with position 0 matches only at the start of the string, so this tests for a prefix.
    EXPECT_EQ(card.reason.rfind(Approvals::cagedWorkReason, 0), 0u);
    EXPECT_LE(card.reason.size(), 2'000u + 4);
}

TEST(ApprovalCard, ClosingSentences) {
    FakeApprovals view;
    view.settings.approvalMinutes = 20;
    Approvals approvals(view);
    // Without an origin the decision is credited to you; with one, the sentence names the device.
    // Expired and withdrawn cards have no origin here, as nobody decided them.
    struct Case {
        ApprovalState state;
        std::optional<std::string> origin;
        std::string sentence;
    };
    std::vector<Case> cases = {
        {ApprovalState::approved, std::nullopt, "Approved once by you."},
        {ApprovalState::approved, "Kai's iPhone", "Approved once from Kai's iPhone."},
        {ApprovalState::denied, std::nullopt, "Denied by you."},
        {ApprovalState::denied, "Kai's iPhone", "Denied from Kai's iPhone."},
        {ApprovalState::expired, std::nullopt,
         "Expired after 20 minutes, so it was treated as not approved."},
        {ApprovalState::invalidated, std::nullopt, "Withdrawn before you decided."},
    };
    for (const Case& test : cases)
        EXPECT_EQ(approvals.closing(test.state, test.origin), test.sentence) << rawValue(test.state);

    // The same approvals object picks up the new setting, so the minutes are read when the
    // sentence is made. One minute also needs the singular form.
    view.settings.approvalMinutes = 1;
    EXPECT_EQ(approvals.closing(ApprovalState::expired, std::nullopt),
              "Expired after 1 minute, so it was treated as not approved.");
}

} // namespace
} // namespace fb::test
