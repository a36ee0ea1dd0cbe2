/*
 * Drives AppModel's commands against a scripted host and checks what follows from each reply: the
 * banner, the polling and the selection. The fixture's host answers a sync with the current state
 * and other requests with the current receipt, so a test changes those two fields and then runs a
 * command or a poll. A changed state reaches the model only with the next sync. Other tests cover
 * the model before it connects, the message that asks an agent to fix a failed check, and the
 * picking of combinable tasks and of a group's most urgent approval.
 */
#include "AppModelFixture.hpp"

namespace fb::testing_app {
namespace {

/// A model on the in-app engine; commands get `receipt`, syncs the current state.
struct CommandTest : testing::Test {
    AppHarness h;
    // Points at the model that the harness made in SetUp; null before that.
    AppModel* model = nullptr;
    SyncReply state = reply({}, true);
    std::function<Response()> receipt = [] { return receiptResponse(true); };

    void SetUp() override {
        // Installed before connect so that requests made while connecting already get an answer.
        // It captures this, so later changes to state and receipt take effect without installing
        // it again.
        h.host->answer = [this](const Request& r) {
            if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(state);
            return receipt();
        };
        model = &h.make(AppHarness::embedded());
        h.await(model->connect());
        model->didPickInitial.set(true);
    }
    // Counts from the start of the test, including syncs made while connecting, so callers compare
    // two readings.
    std::size_t syncs() const { return h.host->sent<Request::sync>().size(); }
    std::optional<Receipt> perform() { return h.await(model->perform(CommandOp{CommandOp::stopAll{}})); }
};

TEST_F(CommandTest, TheBannerShowsTheLatestOutcomeAndOnlyAReceiptPolls) {
    struct Step {
        const char* name;
        std::function<Response()> answer;
        bool hasReceipt;
        std::optional<std::string> banner;
        bool polls;
    };
    // The steps share one model, so their order matters: the accepted step must clear the banner
    // that the refused one left. The lambda that throws spells out its return type, as a body with
    // no return would be deduced as void.
    const Step steps[] = {
        {"refused", [] { return receiptResponse(false, "Not now."); }, true, "Not now.", true},
        {"accepted", [] { return receiptResponse(true); }, true, std::nullopt, true},
        {"failed", []() -> Response { throw HostError("The background service did not answer in time."); },
         false, "The background service did not answer in time.", false},
        {"wrong kind", [] { return Response{Response::log{""}}; }, false, "Unexpected reply to a command",
         false},
    };
    for (const auto& step : steps) {
        receipt = step.answer;
        const auto before = syncs();
        EXPECT_EQ(perform().has_value(), step.hasReceipt) << step.name;
        EXPECT_EQ(model->banner(), step.banner) << step.name;
        EXPECT_EQ(syncs() - before, step.polls ? 1u : 0u) << step.name;
    }
}

// Uses the plain harness because the CommandTest fixture connects in SetUp.
TEST(AppModelCommands, WithoutAConnectionNothingIsSentOrShown) {
    AppHarness h;
    auto& model = h.make(AppHarness::embedded());
    model.banner.set("earlier");
    EXPECT_FALSE(h.await(model.perform(CommandOp{CommandOp::stopAll{}})));
    EXPECT_EQ(model.banner(), "earlier");
    EXPECT_FALSE(h.await(model.create(NewTask{})));
    // Covers requests of every kind, so not even a sync went out.
    EXPECT_TRUE(h.host->requests.empty());
}

TEST_F(CommandTest, AnsweringMovesToTheNextApprovalAndAcceptingToTheNextThatNeedsYou) {
    auto asking = [](int n, double since) {
        auto t = task(n, TaskState::waitingApproval, since);
        t.approval = Approval{};
        t.approval->id = id(100 + n);
        t.approval->createdAt = Date{since};
        return t;
    };
    // Task 2 also waits for the user and has the lowest time, yet answering an approval must pass
    // over it and go to task 3.
    state = reply({asking(1, 1), task(2, TaskState::reviewReady, 0), asking(3, 3)}, true);
    h.await(model->poll());

    model->decide(model->tasks->at(id(1)), true);
    // decide gives nothing to await, so the queued work has to be run before the results are
    // checked.
    h.settle();
    EXPECT_EQ(h.host->commands().back(), (CommandOp{CommandOp::decide{id(1), id(101), true}}));
    EXPECT_EQ(model->selection(), id(3)) << "the first other task waiting for an approval";

    state = reply({task(2, TaskState::reviewReady, 0)}, true, 2);
    model->select(id(2));
    model->decide(model->tasks->at(id(2)), true);
    h.settle();
    EXPECT_EQ(model->selection(), id(2)) << "no approval: nothing sent, nothing moved";

    receipt = [] { return receiptResponse(false, "Refused."); };
    // Task 4 is new in this state, so the model can move to it only after a sync that runs during
    // the settle below.
    state = reply({task(2, TaskState::reviewReady, 0), task(4, TaskState::attention, 9)}, true, 3);
    model->accept(model->tasks->at(id(2)));
    h.settle();
    EXPECT_EQ(model->selection(), id(4)) << "moves on even when refused";
    state = reply({task(4, TaskState::attention, 9)}, true, 4);
    model->accept(model->tasks->at(id(4)));
    h.settle();
    EXPECT_EQ(model->selection(), id(4)) << "nothing else needs you";
}

TEST(AppModelCommands, FixTellsTheAgentWhatTheCheckSaid) {
    // A review-ready task whose check ended in the given way; tail is the output that may be
    // quoted in the message.
    auto checked = [](VerificationState state, std::optional<std::int32_t> code, std::string tail) {
        auto t = task(1, TaskState::reviewReady);
        t.verification = Verification{};
        t.verification->state = state;
        t.verification->command = "make test";
        t.verification->exitCode = code;
        t.verification->tail = std::move(tail);
        return t;
    };
    const std::string ending = ". Fix the cause and keep the change otherwise as it is.";
    // A timeout leaves out the exit code even though 2 is set, and a tail of only white space adds
    // no output section.
    EXPECT_EQ(AppModel::fixMessage(checked(VerificationState::timedOut, 2, "  \n")),
              "The check command `make test` timed out" + ending);
    // A missing exit code is written as -1.
    EXPECT_EQ(AppModel::fixMessage(checked(VerificationState::failed, std::nullopt, "")),
              "The check command `make test` failed with exit code -1" + ending);
    // White space is trimmed at both ends of the tail, so only boom is quoted.
    EXPECT_EQ(AppModel::fixMessage(checked(VerificationState::failed, 2, "\n  boom\n\n")),
              "The check command `make test` failed with exit code 2" + ending + "\n\nOutput:\nboom");
    auto longer =
        *AppModel::fixMessage(checked(VerificationState::failed, 1, std::string(7000, 'x') + "END"));
    // The 8 is the length of the marker "Output:\n", so output starts at the quoted text.
    auto output = longer.substr(longer.find("Output:\n") + 8);
    EXPECT_TRUE(output.starts_with("…")) << output.substr(0, 10);
    EXPECT_TRUE(output.ends_with("END"));
    // The tail has 7003 bytes and is cut from the front, which keeps END. The ellipsis takes three
    // bytes in UTF-8 and the newline one, so the limit is 6004.
    EXPECT_LE(output.size(), 6000u + std::string("…\n").size());
    // A task without a verification has no message at all.
    EXPECT_FALSE(AppModel::fixMessage(task(2, TaskState::failed)));
}

TEST_F(CommandTest, CreatingSelectsWhatWasMade) {
    state = reply({task(7, TaskState::queued)}, true);
    state.groups = {group(8, MinePhase::design)};
    receipt = [] { return receiptResponse(true, "", id(7)); };
    EXPECT_TRUE(h.await(model->create(NewTask{})));
    EXPECT_EQ(model->selection(), id(7));
    receipt = [] { return receiptResponse(true); };
    EXPECT_TRUE(h.await(model->create(NewTask{})));
    EXPECT_FALSE(model->selection()) << "no entity: the selection becomes empty";

    // Selects a task first, to show that creating a group clears the task selection.
    model->select(id(7));
    receipt = [] { return receiptResponse(true, "", id(8)); };
    EXPECT_TRUE(h.await(model->createGroup(NewGroup{})));
    EXPECT_FALSE(model->selection());
    EXPECT_EQ(model->groupSelection(), id(8));

    receipt = [] { return receiptResponse(false, "No."); };
    EXPECT_FALSE(h.await(model->createGroup(NewGroup{})));
    EXPECT_EQ(model->groupSelection(), id(8));
}

TEST_F(CommandTest, CombinableAndTheGroupsFirstApproval) {
    auto withResult = [](TaskRecord t, std::string base, std::string head) {
        t.result = ResultInfo{};
        t.result->base = std::move(base);
        t.result->head = std::move(head);
        return t;
    };
    // Tasks 1 to 6 each break one condition: integration kind, archived, another project, failed
    // state, no result, and a head equal to its base.
    auto integration = withResult(task(1, TaskState::reviewReady, 1), "a", "b");
    integration.kind = TaskKind::integration;
    auto archived = withResult(task(2, TaskState::accepted, 2), "a", "b");
    archived.archived = true;
    auto other = withResult(task(3, TaskState::accepted, 3), "a", "b");
    other.projectID = id(201);
    state =
        reply({integration, archived, other, withResult(task(4, TaskState::failed, 4), "a", "b"),
               task(5, TaskState::reviewReady, 5), withResult(task(6, TaskState::reviewReady, 6), "a", "a"),
               withResult(task(7, TaskState::accepted, 8), "a", "c"),
               withResult(task(8, TaskState::reviewReady, 7), "a", "d")},
              true);
    h.await(model->poll());
    std::vector<UUID> kept;
    for (const auto& t : model->combinable(id(200)))
        kept.push_back(t.id);
    // Task 8 has time 7 and task 7 has time 8, so the result follows the time and not the ids or
    // the order of the reply.
    EXPECT_EQ(kept, (std::vector{id(8), id(7)}));

    auto member = [](int n, double expires, ApprovalState approvalState = ApprovalState::pending) {
        auto t = task(n, TaskState::waitingApproval);
        t.approval = Approval{};
        t.approval->expiresAt = Date{expires};
        t.approval->state = approvalState;
        return t;
    };
    auto seatFor = [](int n, std::optional<UUID> t) {
        MineSeat s;
        s.id = id(n);
        s.task = t;
        return s;
    };
    auto g = group(10, MinePhase::mining);
    // Seat 30 has no task and seat 34 names a task that no reply contains; both must be skipped.
    g.seats = {seatFor(30, std::nullopt), seatFor(31, id(11)), seatFor(32, id(12)), seatFor(33, id(13)),
               seatFor(34, id(99))};
    // Task 13 expires first, at 10, but is already approved, so the choice is between 11 and 12.
    state = reply({member(11, 50), member(12, 50), member(13, 10, ApprovalState::approved)}, true, 2);
    h.await(model->poll());
    ASSERT_TRUE(model->approval(g));
    // approval returns the member task, so the id compared here is the task's own.
    EXPECT_EQ(model->approval(g)->id, id(11)) << "equal times: the earlier seat";
    // Now 40 comes before 50, so the later seat wins.
    state = reply({member(11, 50), member(12, 40)}, true, 3);
    h.await(model->poll());
    EXPECT_EQ(model->approval(g)->id, id(12));
}

} // namespace
} // namespace fb::testing_app
