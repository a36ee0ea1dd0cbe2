// The user's Stop: ending a task that has not started, interrupting a working agent with a forced end
// when it does not confirm in time, and cancelling running checks.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/HostError.hpp"

#include <asio/redirect_error.hpp>

namespace fb {

// Ends a task in the way its state calls for. A queued task just changes state, a starting one is
// halted, and a working one moves to stopping while a spawned coroutine interrupts the agent,
// waits out the grace period and then calls forceStop. A second stop during that wait halts at
// once. Requests that cannot be met throw, while a failed save comes back as text, and an empty
// result means nothing went wrong.
asio::awaitable<std::optional<std::string>> Engine::stop(UUID id) {
    auto found = tasks.find(id);
    if (found == tasks.end()) throw HostError("That task no longer exists");
    const TaskRecord& task = found->second;
    // A task queued again after 2 turns ends as stopped, and one with 0 turns as cancelled.
    TaskState ended = task.turns > 0 ? TaskState::stopped : TaskState::cancelled;
    // The pointer leads into the run table, so it is used only before this coroutine next
    // suspends.
    Run::Session* running = sessionOf(id);

    switch (task.state) {
    case TaskState::queued: {
        std::string text = "Stopped by you before it started.";
        try {
            commitMove(id, ended, "", text);
        } catch (const std::exception& error) {
            co_return error.what();
        }
        note(id, text, ItemKind::system, ItemStatus::info);
        co_return std::nullopt;
    }
    case TaskState::starting:
        co_return co_await halt(id, ended, "Stopped by you before the agent started.");
    case TaskState::running:
    case TaskState::waitingApproval: {
        // Without a session there is no agent to interrupt or wait for, so the run is halted
        // directly.
        if (!running) co_return co_await halt(id, TaskState::stopped, "Stopped by you.");
        if (task.approval && task.approval->state == ApprovalState::pending) {
            // Copied before the stored approval is invalidated, so showCard gets the card as it
            // was while pending.
            Approval card = *task.approval;
            found->second.approval->state = ApprovalState::invalidated;
            runs.at(id).token.reset();
            showCard(id, card, ItemStatus::declined, "Cancelled because you stopped the task.");
        }
        // The state changes before the interrupt is spawned because forceStop acts only on a
        // stopping task.
        std::optional<std::string> failure = move(id, TaskState::stopping, "Stopping", std::nullopt);
        // The agent confirms by ending its turn; without that, its process is ended after the grace.
        spawn([](Engine* engine, std::shared_ptr<AgentSession> session, UUID task,
                 UUID generation) -> asio::awaitable<void> {
            // The coroutine gets what it needs as parameters, which live in its frame. Captures
            // would die with the temporary lambda.
            bool refused = false;
            try {
                co_await session->interrupt();
            } catch (const std::exception&) {
                refused = true;
            }
            // A refused interrupt skips the grace. The later call then does nothing unless this
            // same run is still stopping.
            if (refused) co_await engine->forceStop(task, generation);
            asio::basic_waitable_timer<BootClock> timer(co_await asio::this_coro::executor,
                                                        engine->options.stopGrace);
            std::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            co_await engine->forceStop(task, generation);
        }(this, running->agent, id, runs.at(id).generation));
        co_return failure;
    }
    case TaskState::stopping:
        co_return co_await halt(id, TaskState::stopped,
                                "The agent did not confirm the stop, so its process was ended.");
    case TaskState::finalizing:
        throw HostError("The result is being saved. Try again in a moment.");
    case TaskState::verifying: {
        Run* run = runOf(id);
        if (!run || !run->check) throw HostError("Checks are just finishing.");
        // Only the check is cancelled here, and the task's state is left as it is.
        run->check->cancel();
        co_return std::nullopt;
    }
    default:
        throw HostError("This task is not running.");
    }
}

// The generation guards against a late timer: if the task was started again during the grace, its
// new run has another generation and is left alone.
asio::awaitable<void> Engine::forceStop(UUID id, UUID generation) {
    if (!current(id, generation) || !sessionOf(id)) co_return;
    auto task = tasks.find(id);
    if (task != tasks.end() && task->second.state == TaskState::stopping) {
        co_await halt(id, TaskState::stopped,
                      "The agent did not confirm the stop in time, so its process was ended.");
    }
}

} // namespace fb
