/*
 * Checks the texts an approval card shows and how its parts are arranged by width. request()
 * builds an approval with fixed texts, a test changes the fields it is about, and approvalCard
 * turns it into strings using the model, the task, a given time, the home folder and the
 * localizer. The time is passed in, so countdowns are exact and need no waiting. approvalFit is
 * tested apart from the card, with plain widths.
 */
#include "ViewModelFixture.hpp"

#include "FernbrightMac/Core/ApprovalCard.hpp"

namespace fb::testing_app {
namespace {

const Date askedAt = Date::fromUnixSeconds(1'800'000'000);

// The approval expires 299.8 seconds after askedAt, so a card made at askedAt has a fraction to
// drop and must read 4:59, not 5:00. No detail is set, and tests that want the disclosure add one.
Approval request(ApprovalKind kind, std::vector<std::string> files = {}) {
    Approval a;
    a.id = id(90);
    a.kind = kind;
    a.command = "git push origin fern/login";
    a.directory = "/home/ann/src/web";
    a.reason = "Publishes the branch.";
    a.files = std::move(files);
    a.expiresAt = askedAt.adding(299.8);
    return a;
}

// Numbers start at 1, so the last name carries the count: paths(9) ends with src/f9.ts, the first
// file that no longer fits on the card.
std::vector<std::string> paths(int count) {
    std::vector<std::string> list;
    for (int i = 1; i <= count; ++i)
        list.push_back("src/f" + std::to_string(i) + ".ts");
    return list;
}

TEST(ApprovalCard, ByKind) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    t.agent = AgentKind::claude;
    struct Case {
        ApprovalKind kind;
        std::string title, scope;
    };
    // Only the permissions kind lasts beyond the single request, so it alone has another scope
    // sentence.
    for (const auto& c : {Case{ApprovalKind::command, "Run this command?", "Applies to this request only."},
                          Case{ApprovalKind::fileChange, "Apply this edit?", "Applies to this request only."},
                          Case{ApprovalKind::permissions, "Grant this for the current turn?",
                               "Applies until this turn ends."}}) {
        auto card = approvalCard(h.model, t, request(c.kind), askedAt, "/home/ann", h.localizer);
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.scope, c.scope);
        EXPECT_FALSE(card.details) << "no detail, no disclosure";
    }
    auto card = approvalCard(h.model, t, request(ApprovalKind::command), askedAt, "/home/ann", h.localizer);
    // The long form adds what happens without an answer; the short one is the same countdown
    // without that part.
    EXPECT_EQ(card.countdown, "Expires in 4:59 \u00B7 no answer means no");
    EXPECT_EQ(card.shortCountdown, "Expires in 4:59");
    EXPECT_EQ(card.command, "git push origin fern/login");
    // The home folder passed to approvalCard is /home/ann, so that part of /home/ann/src/web is
    // shortened to a tilde.
    EXPECT_EQ(card.directory, "~/src/web");
    EXPECT_EQ(card.reason, "Publishes the branch.");
    // Without files the field has no value at all, which differs from an empty text.
    EXPECT_FALSE(card.files);
    EXPECT_EQ(card.askedBy, "Claude Code, in its worktree");
    EXPECT_EQ(card.deny, "Deny");
    EXPECT_EQ(card.approve, "Approve Once");
    EXPECT_EQ(card.denyKeys, "Ctrl+Backspace");
    EXPECT_EQ(card.approveKeys, "Ctrl+Return");
}

TEST(ApprovalCard, CountdownNeverBelowZero) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    auto a = request(ApprovalKind::command);
    // At 299 seconds 0.8 are left, and the fraction is dropped to give 0:00. At 400 the approval
    // is 100.2 seconds past its end, and the countdown stays at 0:00 instead of going negative.
    EXPECT_EQ(approvalCard(h.model, t, a, askedAt.adding(299), "", h.localizer).shortCountdown,
              "Expires in 0:00");
    EXPECT_EQ(approvalCard(h.model, t, a, askedAt.adding(400), "", h.localizer).shortCountdown,
              "Expires in 0:00");
    // A time before askedAt is not capped at the usual five minutes: 299.8 + 600 = 899.8 seconds,
    // shown as 14:59.
    EXPECT_EQ(approvalCard(h.model, t, a, askedAt.adding(-600), "", h.localizer).shortCountdown,
              "Expires in 14:59");
}

TEST(ApprovalCard, RowsThatMayBeEmpty) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    auto a = request(ApprovalKind::command);
    a.reason.clear();
    a.directory.clear();
    a.command.clear();
    auto card = approvalCard(h.model, t, a, askedAt, "/home/ann", h.localizer);
    // An empty reason removes its row, while an empty directory or command keeps its place with an
    // empty text.
    EXPECT_FALSE(card.reason);
    EXPECT_EQ(card.directory, "") << "the row stays, empty";
    EXPECT_EQ(card.command, "") << "the block stays, empty";
    EXPECT_EQ(card.directoryName, "Directory");
    EXPECT_EQ(card.askedByName, "Asked by");
    // /home/annabel begins with the same letters as /home/ann, so a plain prefix comparison would
    // wrongly shorten it to ~bel/x.
    a.directory = "/home/annabel/x";
    EXPECT_EQ(approvalCard(h.model, t, a, askedAt, "/home/ann", h.localizer).directory, "/home/annabel/x")
        << "the home folder counts only as a whole";
}

TEST(ApprovalCard, EightFilesThenAMoreLine) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    auto card =
        approvalCard(h.model, t, request(ApprovalKind::fileChange, paths(8)), askedAt, "", h.localizer);
    // Eight files are the most that are listed in full, and at exactly eight no further line is
    // added.
    EXPECT_EQ(card.files,
              "src/f1.ts\nsrc/f2.ts\nsrc/f3.ts\nsrc/f4.ts\nsrc/f5.ts\nsrc/f6.ts\nsrc/f7.ts\nsrc/f8.ts");
    card = approvalCard(h.model, t, request(ApprovalKind::fileChange, paths(9)), askedAt, "", h.localizer);
    // The ninth file is counted and not named, even though its name would take no more lines than
    // the sentence about it.
    EXPECT_TRUE(card.files->ends_with("src/f8.ts\n\u2026and 1 more"));
    card = approvalCard(h.model, t, request(ApprovalKind::fileChange, paths(12)), askedAt, "", h.localizer);
    EXPECT_TRUE(card.files->ends_with("\n\u2026and 4 more"));
    // Of 12 files 8 are named and 12 - 8 = 4 are counted. Eight line breaks mean nine lines: the
    // eight names and the closing sentence.
    EXPECT_EQ(std::count(card.files->begin(), card.files->end(), '\n'), 8);
}

TEST(ApprovalCard, Details) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    auto edit = request(ApprovalKind::fileChange, {"a.txt"});
    edit.detail = "\u2500\u2500 a.txt\n-old\n+new";
    auto card = approvalCard(h.model, t, edit, askedAt, "", h.localizer);
    ASSERT_TRUE(card.details);
    EXPECT_EQ(card.details->label, "Show the edit");
    // The kind of approval picks the label and the box: a file change shows its detail as a patch,
    // unaltered.
    EXPECT_EQ(card.details->box, (DetailBox{DetailBox::Kind::patch, edit.detail, 240}));

    // Despite the variable's name this is a permissions request, whose detail goes into a code
    // box.
    auto command = request(ApprovalKind::permissions);
    command.detail = "network access";
    card = approvalCard(h.model, t, command, askedAt, "", h.localizer);
    EXPECT_EQ(card.details->label, "Show details");
    EXPECT_EQ(card.details->box, (DetailBox{DetailBox::Kind::code, "network access", 200}));
}

TEST(ApprovalCard, AskedByASeat) {
    ScreenHarness h;
    auto t = task(1, TaskState::waitingApproval);
    t.agent = AgentKind::codex;
    // The task carries only the ids of its group and seat. The title and the role come from the
    // group put into the model, so the group must hold a seat with the same id and be in place
    // before the card is built.
    t.group = id(60);
    t.seat = id(61);
    auto g = group(60, MinePhase::mining);
    g.title = "Login rework";
    MineSeat seat;
    seat.id = id(61);
    seat.role = MineRole::foreman;
    g.seats.push_back(seat);
    h.put(std::vector{g});
    auto card = approvalCard(h.model, t, request(ApprovalKind::command), askedAt, "", h.localizer);
    EXPECT_EQ(card.askedBy, "Foreman of \u201CLogin rework\u201D, Codex, in its worktree");
}

TEST(ApprovalCard, ArrangementsByWidth) {
    // Title 120, long countdown 220, scope note 170, answers 230.
    struct Case {
        double width;
        ApprovalFit fit;
    };
    // The first flag turns off between 348 and 347, which is 8 above 120 + 220, the title and the
    // long countdown. The second turns off between 430 and 429, which is 30 above 170 + 230, the
    // scope note and the answers. From 348 to 429 only the first holds.
    const Case cases[] = {
        {600, {true, true}},  {430, {true, true}},   {429, {true, false}},
        {348, {true, false}}, {347, {false, false}}, {200, {false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(approvalFit(c.width, 120, 220, 170, 230), c.fit) << c.width;
}

TEST(ApprovalCard, Korean) {
    ScreenHarness h;
    h.localizer.setLanguage(AppLanguage::korean);
    auto t = task(1, TaskState::waitingApproval);
    auto card =
        approvalCard(h.model, t, request(ApprovalKind::fileChange, paths(10)), askedAt, "", h.localizer);
    // The Korean wording is not fixed here, only that it differs from the English; the digits of
    // the countdown must come through unchanged.
    EXPECT_NE(card.title, "Apply this edit?");
    EXPECT_NE(card.approve, "Approve Once");
    EXPECT_NE(card.countdown.find("4:59"), std::string::npos);
    EXPECT_NE(card.files->find('2'), std::string::npos);
}

} // namespace
} // namespace fb::testing_app
