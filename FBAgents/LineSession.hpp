#pragma once
// What the sessions over one agent child share: an actor on its own strand, its event
// queue, its clock, and the paths of its worktree.

#include "AgentLaunch.hpp"
#include "AgentSession.hpp"
#include "LineProcess.hpp"
#include "SessionClock.hpp"

#include "FBCore/JSONValue.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fb {

/// Begins the command text of a sub-agent's tool call, so the timeline tells its calls from the main
/// agent's.
inline constexpr std::string_view subAgentMark = "Sub-agent · ";

/// A sub-agent's file changes: the mark goes before each path, which the timeline shows as the change's
/// text.
inline std::vector<FileTouch> subAgentTouches(std::vector<FileTouch> files) {
    for (auto& file : files)
        file.path = std::string(subAgentMark) + file.path;
    return files;
}

class LineSession : public AgentSession {
public:
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return pid; }

protected:
    LineSession(std::shared_ptr<LineProcess> process, AgentLaunch launch, std::shared_ptr<SessionClock> clock,
                const asio::any_io_executor& executor);

    void report(AgentEvent::Cases event) { queue.push(AgentEvent{std::move(event)}); }
    /// Runs the operation's body on the session's strand.
    template <class T> asio::awaitable<T> onStrand(asio::awaitable<T> body) {
        return asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    }
    /// Ends the child off the strand (it blocks while the child is given its grace).
    asio::awaitable<void> terminate(double grace);
    /// At the end of output: a short pause for a child that has not ended cleanly, so that its last
    /// words on standard error are in.
    asio::awaitable<void> settle();
    /// Runs the action on the strand once the clock has slept through `length`. Such timers are never
    /// cancelled: an action finds its work already done, or its session gone (it holds none).
    void later(SessionClock::duration length, std::function<void()> action);
    /// Reports the end of the session and finishes its events.
    void finish(std::string reason);
    /// Hands one line of the agent to `handle` when it is a JSON object with a text "type"; other lines
    /// are skipped. A failure of `handle` skips the line too, and is logged.
    void take(std::string_view line,
              const std::function<void(const std::string& type, const JSONValue& message)>& handle);

    asio::strand<asio::any_io_executor> strand;
    AsyncQueue<AgentEvent> queue;
    std::shared_ptr<LineProcess> process;
    AgentLaunch launch;
    std::shared_ptr<SessionClock> clock;
    std::vector<std::string> roots; ///< the worktree and its real path, for relative file paths
    std::int32_t pid;
    bool closed = false; ///< the child's output has ended
};

/// Ends a child whose session did not come up, with a 2-second grace, off the caller's strand.
asio::awaitable<void> endFailedStart(std::shared_ptr<LineProcess> process);
/// The text of the error that failed a start; none when it was a write to a child that had already
/// gone (it ended or closed its input), which happens or not by timing: the child's exit then says why.
std::optional<std::string> startFailure(const std::exception& error);

} // namespace fb
