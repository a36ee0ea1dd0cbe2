/*
 * Plays scripted turns in place of a real agent. Sending a message creates a Job and starts play,
 * which walks the script's steps on the strand and reports events to the queue. A step that needs
 * consent suspends in approval until a decision, an interrupt or a shutdown completes its waiter.
 * Cancelling marks the Job and cuts its pause short, and play stops before the next step. The
 * commands are shared with other threads and so sit behind a lock of their own.
 */
#include "MockSession.hpp"

#include "FBCore/BlockingRun.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Unicode.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace fb {

const Date MockSession::weekEnds = Date::fromUnixSeconds(2'000'000'000);

std::shared_ptr<MockSession> MockSession::make(AgentLaunch launch, const asio::any_io_executor& executor) {
    return std::shared_ptr<MockSession>(new MockSession(std::move(launch), executor));
}

MockSession::MockSession(AgentLaunch launch, const asio::any_io_executor& executor)
    : strand(asio::make_strand(executor)), launch(std::move(launch)) {
    // A resumed session keeps its id; a new one gets a form such as demo-3f2a9c1b, from the first
    // eight characters of a random UUID.
    std::string id = this->launch.resume;
    if (id.empty()) {
        id = "demo-" + unicode::lowercased(UUID::random().string().substr(0, 8));
    }
    report(AgentEvent::session{id, "demo"});
}

asio::awaitable<void> MockSession::shutdown() {
    return held(&MockSession::shutdownHere);
}

asio::awaitable<void> MockSession::sendHere(std::shared_ptr<MockSession> self, std::string message) {
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    if (job) throw HostError("A turn is already running");
    auto turn = ++turns;
    // Set before the turn is posted, so a second message is refused even while the first has not
    // begun to play.
    job = std::make_shared<Job>();
    // post does not run its function inline, so the send returns before any of the turn plays. The
    // captured self keeps the session alive until then.
    asio::post(strand, [self, message = std::move(message), turn, job = job]() mutable {
        asio::co_spawn(self->strand, self->play(self, std::move(message), turn, job), asio::detached);
    });
    co_return;
}

asio::awaitable<void> MockSession::decideHere(std::shared_ptr<MockSession>, std::string token, bool allow) {
    auto it = waiters.find(token);
    if (it == waiters.end()) throw HostError(std::string(SessionSentences::approvalNotOpen));
    auto waiter = it->second;
    // Removed before it is completed, so a token takes one answer and a repeated decision finds
    // nothing open.
    waiters.erase(it);
    waiter->complete(allow);
    co_return;
}

// The Job stays in place after this; play clears it once the turn has wound down, and until then a
// new message is still refused.
void MockSession::cancelJob() {
    if (!job) return;
    job->cancelled = true;
    if (job->pause) job->pause->cancel();
}

asio::awaitable<void> MockSession::interruptHere(std::shared_ptr<MockSession>) {
    if (!job) throw HostError(std::string(SessionSentences::noTurn));
    cancelJob();
    // The exchange empties the map first, so the loop walks a private copy. Each suspended
    // approval then returns false.
    for (auto& [token, waiter] : std::exchange(waiters, {})) {
        report(AgentEvent::approvalClosed{token});
        waiter->complete(false);
    }
    co_return;
}

asio::awaitable<void> MockSession::shutdownHere(std::shared_ptr<MockSession>) {
    if (!closed) {
        cancelJob();
        for (auto& [token, waiter] : std::exchange(waiters, {}))
            waiter->complete(false);
        closed = true;
        report(AgentEvent::exited{"The demo agent was shut down"});
        queue.finish();
    }
    // What the commands started, still running or detached, would outlive the session (also one that
    // crashed): it ends with it, and so does its tmux.
    Commands left = commands.withLock([](Commands& now) {
        // The flag is set under the same lock that hands over the lists, so no shell can slip in
        // between. Emptying ran keeps a repeated shutdown from ending those shells twice.
        now.ended = true;
        return Commands{now.running, std::exchange(now.ran, {}), true};
    });
    if (left.running || !left.ran.empty())
        co_await runBlocking([&left] {
            if (left.running) left.running->end(commandGrace);
            for (const auto& ran : left.ran)
                ran->end(commandGrace);
            return true;
        });
    tmux.reset();
}

asio::awaitable<void> MockSession::play(std::shared_ptr<MockSession>, std::string text, std::int64_t number,
                                        std::shared_ptr<Job> job) {
    report(AgentEvent::turnStarted{});
    Turn turn{number, job, {}, 0};
    StepEnd end;
    for (const auto& step : script(text, number)) {
        if (job->cancelled) break;
        end = co_await playStep(step, turn);
        // A crash leaves here without the usage and turnEnded reports.
        if (end.kind == StepEnd::crashed) co_return;
        if (end.kind == StepEnd::endsTurn) break;
        if (end.kind == StepEnd::completed && !std::holds_alternative<Step::plan>(step.value))
            advancePlan(turn);
        // Resetting the result lets a script that runs to its last step end as completed, whatever
        // its steps returned.
        end = StepEnd{};
    }
    // The figures grow with the turn number: turn 3 reports 2700, 0, 720 and their sum, 3420.
    report(AgentEvent::usage{Usage{900 * number, 0, 240 * number, 1140 * number, std::nullopt}});
    // Cleared before turnEnded is reported, so a message sent in answer to that event is not
    // refused as overlapping.
    if (this->job == job) this->job = nullptr;
    report(AgentEvent::turnEnded{job->cancelled ? TurnOutcome::interrupted : end.outcome, end.message});
}

void MockSession::advancePlan(Turn& turn) {
    if (turn.plan.empty()) return;
    // With three entries, the first completed step gives completed, inProgress, pending. The cap
    // keeps done at 3 when the script has more steps than the plan.
    turn.done = std::min(turn.done + 1, turn.plan.size());
    std::vector<PlanStep> steps;
    for (std::size_t i = 0; i < turn.plan.size(); ++i)
        steps.push_back(PlanStep{turn.plan[i], i < turn.done    ? PlanStep::Status::completed
                                               : i == turn.done ? PlanStep::Status::inProgress
                                                                : PlanStep::Status::pending});
    report(AgentEvent::plan{std::move(steps)});
}

asio::awaitable<bool> MockSession::approval(NativeApproval request) {
    auto waiter = std::make_shared<Completion<bool>>();
    // Registered before the request is reported, so an early answer finds it. The local pointer
    // keeps the waiter alive after it has left the map.
    waiters.emplace(request.token, waiter);
    report(AgentEvent::approval{std::move(request)});
    co_return co_await waiter->wait();
}

Verdict MockSession::judge(const ApprovalStep& step) const {
    return ApprovalPolicy(ApprovalPolicy::Adapter::mock, launch).judge(step);
}

asio::awaitable<bool> MockSession::mayGo(const Verdict& verdict, NativeApproval request) {
    if (verdict.answer == Verdict::Answer::ask) co_return co_await approval(std::move(request));
    co_return verdict.answer == Verdict::Answer::allow;
}

void MockSession::refused(const Verdict& verdict) {
    if (!verdict.sentence.empty()) report(AgentEvent::notice{verdict.sentence});
}

asio::awaitable<void> MockSession::pause(Job& job, std::chrono::milliseconds duration) {
    if (job.cancelled) co_return;
    asio::steady_timer timer(strand, duration);
    // The timer lives in this coroutine's frame, so the pointer must be cleared before returning
    // or cancelJob would reach a destroyed timer. A cancelled wait puts its error in ignored
    // instead of throwing.
    job.pause = &timer;
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    job.pause = nullptr;
}

} // namespace fb
