#pragma once
// The demo agent's session: plays one script per message, with real file edits, real commands in the
// worktree, real approvals, and simulated usage, spending and network requests.

#include "AgentLaunch.hpp"
#include "AgentSession.hpp"
#include "ApprovalPolicy.hpp"
#include "DemoScript.hpp"
#include "StrandedSession.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/Locked.hpp"
#include "FBCore/Spawn.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fb {

class MockSession final : public StrandedSession<MockSession>,
                          public MockScript,
                          public std::enable_shared_from_this<MockSession> {
public:
    /// The reset time of the simulated weekly allowance.
    static const Date weekEnds;
    /// The pause after each word of a reply.
    static constexpr std::chrono::milliseconds wordPause{18};
    /// How long what the session's commands started has to end at shutdown after the terminate signal.
    static constexpr double commandGrace = 2;

    /// A new session on its own strand of `executor`; it reports `session` at once.
    static std::shared_ptr<MockSession> make(AgentLaunch launch, const asio::any_io_executor& executor);

    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> shutdown() override;

private:
    friend class StrandedSession<MockSession>;

    struct Job {
        bool cancelled = false;
        asio::steady_timer* pause = nullptr; ///< the pause in progress, cut short by a cancellation
    };
    struct Turn {
        std::int64_t number = 0;
        std::shared_ptr<Job> job;
        std::vector<std::string> plan;
        std::size_t done = 0;
    };
    /// How a step ended: it completed (the plan advances), was passed over, ended the turn, or crashed.
    struct StepEnd {
        enum Kind { completed, passedOver, endsTurn, crashed };
        StepEnd(Kind kind = completed, TurnOutcome outcome = TurnOutcome::completed, std::string message = {})
            : kind(kind), outcome(outcome), message(std::move(message)) {}
        Kind kind;
        TurnOutcome outcome;
        std::string message;
    };

    MockSession(AgentLaunch launch, const asio::any_io_executor& executor);

    asio::awaitable<void> sendHere(std::shared_ptr<MockSession>, std::string message);
    asio::awaitable<void> decideHere(std::shared_ptr<MockSession>, std::string token, bool allow);
    asio::awaitable<void> interruptHere(std::shared_ptr<MockSession>);
    asio::awaitable<void> shutdownHere(std::shared_ptr<MockSession>);
    void cancelJob();

    /// Plays one turn; the first argument keeps the session alive while it runs.
    asio::awaitable<void> play(std::shared_ptr<MockSession>, std::string text, std::int64_t turn,
                               std::shared_ptr<Job> job);
    asio::awaitable<StepEnd> playStep(const Step& step, Turn& turn);
    asio::awaitable<StepEnd> say(const std::string& text, Turn& turn);
    /// A command step: `asks` for the script's ask steps, otherwise a run step.
    asio::awaitable<StepEnd> command(const std::string& command, bool asks, Turn& turn);
    asio::awaitable<StepEnd> write(const Step::write& step, Turn& turn);
    asio::awaitable<StepEnd> reach(const Step::reach& step, Turn& turn);
    StepEnd crash();
    void advancePlan(Turn& turn);

    /// Reports the request and waits for its answer: true when allowed.
    asio::awaitable<bool> approval(NativeApproval request);
    /// What the access mode makes of a step.
    Verdict judge(const ApprovalStep& step) const;
    /// Whether a step the policy did not refuse goes ahead: at once, or when the user allows the request.
    asio::awaitable<bool> mayGo(const Verdict& verdict, NativeApproval request);
    /// Tells the user why a step was refused, when the policy says.
    void refused(const Verdict& verdict);
    /// Runs the command in the worktree and reports it.
    asio::awaitable<void> shell(std::string command, std::string id);
    /// Waits, or returns early once the turn is cancelled.
    asio::awaitable<void> pause(Job& job, std::chrono::milliseconds duration);

    void report(AgentEvent::Cases event) { queue.push(AgentEvent{std::move(event)}); }
    std::string nextItem() { return "demo-item-" + std::to_string(++item); }
    NativeApproval commandApproval(const std::string& id, const std::string& command) const;
    void declineCommand(const std::string& id, const std::string& command);

    asio::strand<asio::any_io_executor> strand;
    AsyncQueue<AgentEvent> queue;
    AgentLaunch launch;
    std::shared_ptr<Job> job;
    /// The session's commands, shared with the threads that run them. What they started, detached or not,
    /// ends with the session.
    struct Commands {
        std::shared_ptr<ChildProcess> running; ///< the shell of the command running now, if any
        /// The shells of the commands that have ended: what they left running ends with the session.
        std::vector<std::shared_ptr<ChildProcess>> ran;
        bool ended = false; ///< the session was shut down: a command launched now is not run
    };
    Locked<Commands> commands;
    /// One tmux for all the session's commands, so one command reaches the tmux sessions another started;
    /// none once the session is shut down.
    std::shared_ptr<const TmuxFolder> tmux = TmuxFolder::make();
    std::map<std::string, std::shared_ptr<Completion<bool>>> waiters;
    std::int64_t turns = 0;
    std::int64_t item = 0;
    bool closed = false;
};

} // namespace fb
