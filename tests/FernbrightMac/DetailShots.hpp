/*
 * Builds fixed records around one constant time, so nothing in them depends on when the tests run.
 * shotTimeline makes its ten items through shotItem, which derives version and time from the
 * sequence number, and then fills in the fields that only some kinds carry. shotTask makes the
 * task record, the same for each state except for the approval, result or note that the state
 * calls for. The two functions share file names and the check command only as repeated literals,
 * so a change to one has to be made in the other too.
 */
#pragma once
// The task the task detail pictures and layout tests show: a retry added to a sync client, with a
// timeline of every kind of item, in any state.

#include "../FernbrightMacCore/ViewModelFixture.hpp"

#include <string>
#include <vector>

namespace fb::testing_app {

// The dates here are offsets from this moment, and the clock is not read.
inline const Date detailShot = Date::fromUnixSeconds(1'800'000'000);

inline TimelineItem shotItem(std::int64_t seq, ItemKind kind, ItemStatus status, std::string text,
                             std::string detail = "") {
    auto value = item(seq, std::move(text));
    value.kind = kind;
    value.status = status;
    value.detail = std::move(detail);
    value.version = seq;
    // Items are 20 seconds apart and end before the shot: item 1 is 580 seconds earlier, item 10
    // is 400 seconds earlier. A sequence number above 30 would put an item after the shot.
    value.at = Date{detailShot.sinceReference - double(600 - seq * 20)};
    return value;
}

inline std::vector<TimelineItem> shotTimeline() {
    std::vector<TimelineItem> items;
    items.push_back(
        shotItem(1, ItemKind::user, ItemStatus::ok,
                 "Add a retry with backoff to the sync client, and a test that shows it gives up after "
                 "five tries."));
    items.push_back(
        shotItem(2, ItemKind::reasoning, ItemStatus::ok,
                 "The client lives in src/sync/client.ts; the fetch call has no retry. I will wrap it."));
    auto plan = shotItem(3, ItemKind::plan, ItemStatus::ok, "");
    // The item's text stays empty, since the steps carry the content. There is one step in each of
    // three statuses.
    plan.plan = {{"Read the sync client", PlanStep::Status::completed},
                 {"Add the retry with backoff", PlanStep::Status::inProgress},
                 {"Write the test", PlanStep::Status::pending}};
    items.push_back(plan);
    auto read =
        shotItem(4, ItemKind::command, ItemStatus::ok, "rg -n \"fetch(\" src/sync", "src/sync/client.ts:42");
    read.exitCode = 0;
    read.durationMs = 84;
    items.push_back(read);
    auto edit = shotItem(
        5, ItemKind::fileChange, ItemStatus::ok, "",
        "\u2500\u2500 src/sync/client.ts\n@@ -40,3 +40,9 @@\n-  return fetch(url);\n+  for (let i = 0; "
        "i < 5; i++) {\n+    try { return await fetch(url); }\n+    catch { await sleep(2 ** i * 100); "
        "}\n+  }");
    // The changed files are listed apart from the diff text, one as an update and one as an
    // addition.
    edit.files = {{"src/sync/client.ts", FileChangeKind::update}, {"src/sync/retry.ts", FileChangeKind::add}};
    items.push_back(edit);
    auto test = shotItem(6, ItemKind::command, ItemStatus::failed, "npm test -- sync",
                         "FAIL src/sync/client.test.ts\n  expected 5 tries, got 4");
    test.exitCode = 1;
    test.durationMs = 4210;
    items.push_back(test);
    items.push_back(shotItem(7, ItemKind::approval, ItemStatus::ok, "git push origin fern/retry"));
    items.push_back(shotItem(8, ItemKind::agent, ItemStatus::ok,
                             "The retry is in **src/sync/retry.ts**; `withRetry` wraps the fetch. See "
                             "[the notes](https://example.com/notes)."));
    items.push_back(shotItem(9, ItemKind::system, ItemStatus::info, "Result saved."));
    auto check = shotItem(
        10, ItemKind::verification, ItemStatus::failed, "npm test",
        "> npm test\n\nFAIL src/sync/client.test.ts\n  \u25CF gives up after five tries\n    expected 5, "
        "received 4");
    check.exitCode = 1;
    // The three durations differ in scale: 84 ms, 4.21 seconds and 61 seconds, just over a minute.
    check.durationMs = 61000;
    items.push_back(check);
    return items;
}

/// Task 1 of project 200 in `state`, with what that state shows: an approval, a result whose check failed,
/// a note of why it needs the user.
inline TaskRecord shotTask(TaskState state) {
    // 900 seconds before the shot, which is earlier than the first timeline item at 580.
    auto t = task(1, state, detailShot.sinceReference - 900);
    t.title = "Add retry to the sync client";
    t.agent = AgentKind::claude;
    t.branch = "fern/1-add-retry";
    t.worktree = "/home/ann/.fernbright/worktrees/fern-web/1";
    t.turns = 2;
    t.activity = "Running npm test -- sync";
    t.queued = {"Also log each retry."};
    if (state == TaskState::waitingApproval) {
        // The optional needs a value before the arrows below may write through it.
        t.approval = Approval{};
        t.approval->id = id(90);
        t.approval->kind = ApprovalKind::fileChange;
        t.approval->command = "Apply the edit to src/sync/client.ts";
        t.approval->directory = "/home/ann/.fernbright/worktrees/fern-web/1";
        t.approval->reason = "Adds the retry loop.";
        t.approval->files = {"src/sync/client.ts", "src/sync/retry.ts"};
        t.approval->detail = "@@ -40 +40 @@\n-  return fetch(url);\n+  return withRetry(() => fetch(url));";
        // By a clock that reads detailShot, 4 minutes 59 seconds are left.
        t.approval->expiresAt = detailShot.adding(299);
    }
    // An accepted task keeps the same result and the same failed check as one still in review.
    if (state == TaskState::reviewReady || state == TaskState::accepted) {
        t.result = ResultInfo{"a1", "b2", 2, 18, 3};
        t.verification = Verification{};
        t.verification->state = VerificationState::failed;
        t.verification->command = "npm test";
        t.verification->exitCode = 1;
    }
    if (state == TaskState::attention)
        t.note = "The agent stopped to ask whether the retry should also cover the upload client, which "
                 "shares the fetch wrapper.";
    return t;
}

} // namespace fb::testing_app
