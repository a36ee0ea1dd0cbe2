// The Mine group phase machine: one step at a time per group, each looking at the seat its phase waits for.

#include "FBEngine/EngineMine.hpp"
#include "FBEngine/MinePrompts.hpp"

namespace fb {

namespace {

using Kind = MineSeatState::Kind;

// Without a seat the brackets stay empty.
std::string stoppedNote(std::string_view seat, const std::optional<MineSeat>& holder,
                        const std::string& reason) {
    return "The " + std::string(seat) + " (" + (holder ? std::string(label(holder->agent)) : "") +
           ") stopped: " + reason;
}

} // namespace

// Runs mineStep for a group with at most one step at a time. A call during a running step only
// sets again and returns, so three such calls lead to one more step, not three. The further step
// looks at the state afresh, which covers whatever the calls were about.
asio::awaitable<void> Engine::mineAdvance(UUID id) {
    if (!groups.contains(id)) co_return;
    if (mineRuns[id].stepping) {
        mineRuns[id].again = true;
        co_return;
    }
    mineRuns[id].stepping = true;
    do {
        // Cleared before the step, not after it, so a request that arrives while the step waits is
        // not lost.
        mineRuns[id].again = false;
        std::optional<std::string> failure;
        try {
            co_await mineStep(id);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // An error pauses the group with its text. If another step was asked for, it still runs
        // but returns at once on the paused group.
        if (failure) minePause(id, "The group could not go on: " + *failure);
    } while (mineRuns[id].again);
    // The entry is looked up by id each time instead of through a kept reference, since the map
    // can change while a step waits.
    mineRuns[id].stepping = false;
    mine::dropIdle(mineRuns, id);
}

// Looks at the seat the current phase waits for and moves the group on when that seat is done or
// failed; while it works, nothing happens. Decisions use the snapshot taken here, and changes go
// through mine, which starts from the current group.
asio::awaitable<void> Engine::mineStep(UUID id) {
    auto found = groups.find(id);
    if (found == groups.end() || found->second.paused) co_return;
    const MineGroup group = found->second;
    const auto lead = group.lead();
    const auto foreman = group.foreman();

    if (group.phase == MinePhase::mining) {
        if (group.reporting) {
            MineSeatState writer = seatState(foreman);
            if (writer.kind == Kind::done)
                mineReport(id, MineReport::Kind::progress, "Foreman", mineReply(*writer.task));
            else if (writer.kind == Kind::failed)
                mineReport(id, MineReport::Kind::system, "",
                           "The foreman could not write a progress report: " + writer.reason);
            // The time is also renewed after a failed report, so the wait for the next one starts
            // over instead of asking again at once.
            if (writer.kind != Kind::working) {
                mine(id, [&](MineGroup& current) {
                    current.reporting = false;
                    current.lastReportAt = now();
                });
            }
        }
        std::int64_t all = 0, working = 0, asking = 0;
        for (const MineSeat& seat : group.miners()) {
            auto task = seat.task ? tasks.find(*seat.task) : tasks.end();
            // Seats without a task this round are not counted: with one of three miners unused,
            // the line reads "2 of 2 miners working".
            if (task == tasks.end()) continue;
            all += 1;
            working += inProgress(task->second.state);
            asking += task->second.state == TaskState::waitingApproval;
        }
        if (working == 0) {
            // The snapshot may still say reporting after the block above cleared it, so the group
            // is read again. Settling waits for a progress report still being written because the
            // round up goes to the same foreman task.
            found = groups.find(id);
            if (found != groups.end() && found->second.reporting) co_return;
            co_await mineSettle(id);
            co_return;
        }
        std::string line = std::to_string(working) + " of " + std::to_string(all) + " miner" +
                           mine::plural(all) + " working";
        if (asking > 0) line += " \u00B7 " + std::to_string(asking) + " waiting for your approval";
        // Saved only when the text differs, so steps without news do not write the group again.
        if (line != groups.at(id).activity) mine(id, [&](MineGroup& current) { current.activity = line; });
        co_return;
    }

    // Design and review wait for the lead; dispatch, report and wrapUp wait for the foreman. In
    // the remaining phases, such as userReview and done, there is no agent to wait for.
    const bool leads = group.phase == MinePhase::design || group.phase == MinePhase::review;
    if (!leads && group.phase != MinePhase::dispatch && group.phase != MinePhase::report &&
        group.phase != MinePhase::wrapUp)
        co_return;
    const auto& seat = leads ? lead : foreman;
    MineSeatState state = seatState(seat);
    if (state.kind == Kind::working) co_return;
    // A failed foreman does not hold up a group whose work is already merged: the review goes on
    // without a round up, and the finish writes its own text. In the other phases the reply is
    // needed, so the group pauses.
    if (state.kind == Kind::failed) {
        if (group.phase == MinePhase::report) {
            mineReport(id, MineReport::Kind::system, "",
                       "The foreman could not write the round up (" + state.reason +
                           "). The lead reviews without it.");
            co_await mineReview(id, "");
        } else if (group.phase == MinePhase::wrapUp) {
            co_await mineFinish(id, "");
        } else {
            minePause(id, stoppedNote(leads ? "lead" : "foreman", seat, state.reason));
        }
        co_return;
    }
    // Both ways seatState reports done fill in the task, so it is present here.
    const TaskRecord& task = *state.task;
    std::string reply = mineReply(task);
    // Asks the same seat again and remembers it in nudged, so that a second unusable reply can be
    // answered differently from the first.
    auto ask = [&](const std::string& prompt) {
        mine(id, [](MineGroup& current) { current.nudged = true; });
        sendMessage(task.id, prompt);
        schedule();
    };

    switch (group.phase) {
    case MinePhase::design:
        if (!reply.empty()) {
            // The group takes over the worktree, branch and starting commit of the lead's task;
            // the foreman's task, the merges and the final result all build on them.
            mine(id, [&](MineGroup& current) {
                current.plan = reply;
                current.worktree = task.worktree;
                current.branch = task.branch;
                current.baseSHA = task.baseSHA;
            });
            mineReport(id, MineReport::Kind::plan, "Lead", reply);
            std::optional<std::string> feedback;
            // In the first round the design itself is enough; later, the foreman is told that this
            // one is a revision.
            if (group.round > 1)
                feedback = "The user sent the result back, and the lead revised the design:\n\n" + reply;
            mineDispatch(id, feedback);
        } else if (!group.nudged) {
            ask(MinePrompt::designAgain(group));
        } else {
            minePause(id, "The lead finished without writing a design. Resume to ask again.");
        }
        break;
    case MinePhase::dispatch: {
        std::vector<MineSeat> active;
        for (const MineSeat& miner : group.miners())
            if (!miner.benched) active.push_back(miner);
        std::map<std::int64_t, std::string> blocks;
        // Blocks for benched or unknown numbers are dropped: with miners 1 and 3 active, a reply
        // with blocks for 1, 2 and 3 keeps 1 and 3.
        for (auto& [number, block] : MinePrompt::assignments(reply)) {
            if (std::any_of(active.begin(), active.end(),
                            [&, number = number](const MineSeat& m) { return m.number == number; }))
                blocks[number] = std::move(block);
        }
        // After a second unreadable reply the work goes to the first active miner as a whole,
        // using the lead's plan if the foreman wrote nothing. This keeps the round going, and a
        // system report tells the user.
        if (blocks.empty() && group.nudged && !active.empty()) {
            auto first = active.front().number;
            blocks[first] = reply.empty() ? group.plan : reply;
            mineReport(
                id, MineReport::Kind::system, "",
                "The foreman's assignments could not be read as one block per miner, so all of it went to "
                "Miner " +
                    std::to_string(first) + ".");
        }
        if (blocks.empty()) {
            ask(MinePrompt::dispatchAgain(group, MinePrompt::roster(group, settings)));
            break;
        }
        mineReport(id, MineReport::Kind::assignments, "Foreman", reply);
        co_await mineStart(id, std::move(blocks));
        break;
    }
    case MinePhase::report:
        mineReport(id, MineReport::Kind::round, "Foreman", reply);
        co_await mineReview(id, reply);
        break;
    case MinePhase::review: {
        auto verdict = MinePrompt::verdict(reply);
        // A first reply without a verdict is asked about again below; a second one pauses the
        // group instead of guessing approval.
        if (!verdict && group.nudged) {
            minePause(
                id,
                "The lead's review did not end with a verdict. It is under Reports. Resume to ask again.");
            break;
        }
        mineReport(id, MineReport::Kind::review, "Lead", reply);
        if (!verdict) {
            ask(MinePrompt::verdictAgain(group));
        } else if (*verdict == MinePrompt::Verdict::approve) {
            // Approval is tested before the round cap, so work approved in the last allowed round
            // still reaches the user.
            mine(id, [&](MineGroup& current) {
                current.result = task.result;
                current.nudged = false;
                mine::enterPhase(current, MinePhase::userReview, "");
            });
        } else if (group.round >= group.roundCap) {
            minePause(id, "The lead has sent the work back " + std::to_string(group.round) + " time" +
                              mine::plural(group.round) + ". Resume to allow " +
                              std::to_string(MineGroup::roundStep) + " more rounds, or delete the group.");
        } else {
            // The new round is saved before mineDispatch reads the group, so its prompt is built
            // for the next round, while the message below still names the reviewed one from the
            // snapshot: round 1 in the text, round 2 in the group.
            mine(id, [&](MineGroup& current) {
                current.round += 1;
                current.result = task.result;
            });
            mineDispatch(id, "The lead reviewed round " + std::to_string(group.round) +
                                 " and wants changes:\n\n" + reply);
        }
        break;
    }
    case MinePhase::wrapUp:
        co_await mineFinish(id, reply);
        break;
    default:
        break;
    }
}

} // namespace fb
