// The Mine group phase machine: one step at a time per group, each looking at the seat its phase waits for.

#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBCore/TaskStates.hpp"

#include <algorithm>

namespace fb {

namespace {

using Kind = MineSeatState::Kind;

// Moves each group through its phases. Mine::advance keeps one step per group running; step finds
// the seat its phase waits for and hands that seat's reply to the phase's handler. A design leads
// to dispatch, assignments start a round of mining, settle takes over once no miner is working,
// and the write-up goes to review, whose verdict ends in the user's review, another dispatch or a
// pause. In design, dispatch and review an unusable reply is asked for again, and the group's
// nudged flag records this so that a second one can be treated differently.
std::string stoppedNote(std::string_view seat, const std::optional<MineSeat>& holder,
                        const std::string& reason) {
    return "The " + std::string(seat) + " (" + (holder ? std::string(label(holder->agent)) : "") +
           ") stopped: " + reason;
}

// Tells whose turn it is: step waits for the lead in these two phases and for the foreman in
// dispatch, report and wrap-up.
bool leads(MinePhase phase) {
    return phase == MinePhase::design || phase == MinePhase::review;
}

} // namespace

asio::awaitable<void> Mine::advance(UUID id) {
    if (!host->groups().contains(id)) co_return;
    // A step suspends, so another call can arrive in the middle of it. That call only leaves a
    // mark, and three such calls during one step cause a single further step.
    if (runs[id].stepping) {
        runs[id].again = true;
        co_return;
    }
    runs[id].stepping = true;
    do {
        // Cleared before the step, not after, so a call that arrives during the step is not lost.
        runs[id].again = false;
        std::optional<std::string> failure;
        try {
            co_await step(id);
        } catch (const std::exception& error) {
            // Keeping the exception inside the loop lets stepping be reset below; left set, it
            // would turn each later call into a mere mark and the group would stand still.
            failure = error.what();
        }
        if (failure) pause(id, "The group could not go on: " + *failure);
    } while (runs[id].again);
    runs[id].stepping = false;
    dropIdle(id);
}

asio::awaitable<void> Mine::step(UUID id) {
    auto found = host->groups().find(id);
    if (found == host->groups().end() || found->second.paused || runs[id].rewinding) co_return;
    const MineGroup group = found->second;
    if (group.phase == MinePhase::mining) {
        co_await mining(group);
        co_return;
    }
    // The phases left over, such as the user's review, wait for no seat here.
    if (!leads(group.phase) && group.phase != MinePhase::dispatch && group.phase != MinePhase::report &&
        group.phase != MinePhase::wrapUp)
        co_return;
    const auto seat = leads(group.phase) ? group.lead() : group.foreman();
    MineSeatState state = seatState(seat);
    if (state.kind == Kind::working) co_return;
    if (state.kind == Kind::failed) {
        co_await seatFailed(group, seat, state.reason);
        co_return;
    }
    const TaskRecord& task = *state.task;
    if (group.phase == MinePhase::design) {
        // The lead's reply answers an earlier round until it has been asked for the new design.
        if (auto owed = owedRedesign(group)) {
            // Set ahead of the wait, because step does nothing for a group while this is true.
            runs[id].rewinding = owed->redo;
            co_await startOver(id, task.id, MinePrompt::redesign(group, owed->feedback, owed->redo),
                               owed->redo);
            co_return;
        }
    }
    std::string reply = this->reply(task);
    switch (group.phase) {
    case MinePhase::design:
        designed(group, task, reply);
        break;
    case MinePhase::dispatch:
        co_await assigned(group, task, reply);
        break;
    case MinePhase::report:
        // An empty write-up does not hold the round up: the review is asked for either way.
        addReport(id, MineReport::Kind::round, "Foreman", reply);
        co_await review(id, reply);
        break;
    case MinePhase::review:
        reviewed(group, task, reply);
        break;
    case MinePhase::wrapUp:
        co_await finish(id, reply);
        break;
    default:
        break;
    }
}

asio::awaitable<void> Mine::mining(const MineGroup& group) {
    const UUID id = group.id;
    // Comes first, because a finished progress report clears the reporting flag that decides below
    // whether the round may be settled.
    if (group.reporting) takeProgress(group);
    std::int64_t all = 0, working = 0, asking = 0;
    for (const MineSeat& seat : group.miners()) {
        const TaskRecord* task = seat.task ? host->task(*seat.task) : nullptr;
        if (!task) continue;
        all += 1;
        working += inProgress(task->state);
        asking += task->state == TaskState::waitingApproval;
    }
    // Also true when no miner holds a task.
    if (working == 0) {
        auto found = host->groups().find(id);
        // While the foreman still writes a progress report, settling waits, since settle sends its
        // next message to that same seat. The flag is read from the live record because
        // takeProgress may just have cleared it, which the copy in group does not show.
        if (found != host->groups().end() && found->second.reporting) co_return;
        co_await settle(id);
        co_return;
    }
    // With 3 tasks, 2 in progress and 1 of the 3 awaiting approval, this reads "2 of 3 miners
    // working · 1 waiting for your approval".
    std::string line =
        std::to_string(working) + " of " + std::to_string(all) + " miner" + mine::plural(all) + " working";
    if (asking > 0) line += " \u00B7 " + std::to_string(asking) + " waiting for your approval";
    // An unchanged line is not written again, so a step that finds nothing new leaves the record
    // alone.
    if (line != host->groups().at(id).activity)
        change(id, [&](MineGroup& current) { current.activity = line; });
}

void Mine::takeProgress(const MineGroup& group) {
    MineSeatState writer = seatState(group.foreman());
    if (writer.kind == Kind::done)
        addReport(group.id, MineReport::Kind::progress, "Foreman", reply(*writer.task));
    else if (writer.kind == Kind::failed)
        addReport(group.id, MineReport::Kind::system, "",
                  "The foreman could not write a progress report: " + writer.reason);
    // A failed report ends the request just like a finished one and also sets the time of the last
    // report. While the foreman works nothing changes, and a later mining step looks again.
    if (writer.kind != Kind::working) {
        change(group.id, [&](MineGroup& current) {
            current.reporting = false;
            current.lastReportAt = host->now();
        });
    }
}

// The write-up and the wrap-up can do without the foreman's text, so the group goes on with an
// empty one. The other phases need the seat's reply and pause instead.
asio::awaitable<void> Mine::seatFailed(const MineGroup& group, const std::optional<MineSeat>& seat,
                                       const std::string& reason) {
    if (group.phase == MinePhase::report) {
        addReport(group.id, MineReport::Kind::system, "",
                  "The foreman could not write the round up (" + reason + "). The lead reviews without it.");
        co_await review(group.id, "");
    } else if (group.phase == MinePhase::wrapUp) {
        co_await finish(group.id, "");
    } else {
        pause(group.id, stoppedNote(leads(group.phase) ? "lead" : "foreman", seat, reason));
    }
}

void Mine::askAgain(const MineGroup& group, const TaskRecord& task, const std::string& prompt) {
    // Marked before the message goes out, so that the answer is judged as a second attempt:
    // designed and reviewed pause on another unusable one, and assigned falls back to a single
    // block.
    change(group.id, [](MineGroup& current) { current.nudged = true; });
    host->sendMessage(task.id, prompt);
    host->schedule();
}

void Mine::designed(const MineGroup& group, const TaskRecord& task, const std::string& reply) {
    const UUID id = group.id;
    if (!reply.empty()) {
        // The lead's worktree, branch and base become the group's own, and settle later merges the
        // miners' work there. An empty reply leaves the earlier values in place.
        change(id, [&](MineGroup& current) {
            current.plan = reply;
            current.worktree = task.worktree;
            current.branch = task.branch;
            current.baseSHA = task.baseSHA;
        });
        addReport(id, MineReport::Kind::plan, "Lead", reply);
        std::optional<std::string> feedback;
        // The first round has no feedback to pass on; from the second on, the revised design is
        // sent along as the reason for the new round.
        if (group.round > 1)
            feedback = "The user sent the result back, and the lead revised the design:\n\n" + reply;
        dispatch(id, feedback);
    } else if (!group.nudged) {
        askAgain(group, task, MinePrompt::designAgain(group));
    } else {
        pause(id, "The lead finished without writing a design. Resume to ask again.");
    }
}

asio::awaitable<void> Mine::assigned(const MineGroup& group, const TaskRecord& task,
                                     const std::string& reply) {
    const UUID id = group.id;
    std::vector<MineSeat> active;
    for (const MineSeat& miner : group.miners())
        if (!miner.benched) active.push_back(miner);
    std::map<std::int64_t, std::string> blocks;
    for (auto& [number, block] : MinePrompt::assignments(reply)) {
        // Blocks for benched or unknown miners are dropped: with miners 1 to 3 and 2 benched,
        // blocks for 1, 2 and 4 leave only the first.
        if (std::any_of(active.begin(), active.end(),
                        [&, number = number](const MineSeat& m) { return m.number == number; }))
            blocks[number] = std::move(block);
    }
    if (blocks.empty() && group.nudged && !active.empty()) {
        // On a second unreadable reply the first active miner gets the whole text, or the group's
        // plan if the reply is empty, so the round can still start.
        auto first = active.front().number;
        blocks[first] = reply.empty() ? group.plan : reply;
        addReport(id, MineReport::Kind::system, "",
                  "The foreman's assignments could not be read as one block per miner, so all of it went to "
                  "Miner " +
                      std::to_string(first) + ".");
    }
    if (blocks.empty()) {
        askAgain(group, task, MinePrompt::dispatchAgain(group, MinePrompt::roster(group, host->settings())));
        co_return;
    }
    // Filed only once there are blocks to hand out, so a reply that has to be asked for again does
    // not appear as assignments.
    addReport(id, MineReport::Kind::assignments, "Foreman", reply);
    co_await startRound(id, std::move(blocks));
}

void Mine::reviewed(const MineGroup& group, const TaskRecord& task, const std::string& reply) {
    const UUID id = group.id;
    auto verdict = MinePrompt::verdict(reply);
    if (!verdict && group.nudged) {
        pause(id, "The lead's review did not end with a verdict. It is under Reports. Resume to ask again.");
        return;
    }
    // A first review without a verdict is filed too, before the lead is asked again.
    addReport(id, MineReport::Kind::review, "Lead", reply);
    if (!verdict) {
        askAgain(group, task, MinePrompt::verdictAgain(group));
    } else if (*verdict == MinePrompt::Verdict::approve) {
        change(id, [&](MineGroup& current) {
            current.result = task.result;
            current.nudged = false;
            mine::enterPhase(current, MinePhase::userReview, "");
        });
    } else if (group.round >= group.roundCap) {
        pause(id, "The lead has sent the work back " + std::to_string(group.round) + " time" +
                      mine::plural(group.round) + ". Resume to allow " +
                      std::to_string(MineGroup::roundStep) + " more rounds, or delete the group.");
    } else {
        // This raises the round in the live record only. group is the earlier copy, so after a
        // review of round 2 the record says 3 while the feedback below still names round 2.
        change(id, [&](MineGroup& current) {
            current.round += 1;
            current.result = task.result;
        });
        dispatch(id, "The lead reviewed round " + std::to_string(group.round) + " and wants changes:\n\n" +
                         reply);
    }
}

} // namespace fb
