// How the demo session plays each kind of step.

#include "DemoFiles.hpp"
#include "MockSession.hpp"

#include "FBCore/BlockingRun.hpp"
#include "FBCore/ChildLedger.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <asio/use_awaitable.hpp>

#include <cmath>

namespace fb {

namespace {

using Clock = std::chrono::steady_clock;

/// The end of a command's output that its item keeps.
constexpr std::size_t outputLimit = 24000;

/// Seconds a command may run, and the grace it has to end once they have passed.
constexpr double commandTimeout = 60;
constexpr double timeoutGrace = 1;

std::int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

/// The pause of a sleep step; bounded so that any finite number of seconds gives a valid duration.
std::chrono::milliseconds sleepPause(double seconds) {
    constexpr double longest = 365.0 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::clamp(seconds * 1000, 0.0, longest)));
}

std::int64_t roundedPercent(double percent) {
    constexpr double bound = 9.0e18;
    return std::llround(std::clamp(percent, -bound, bound));
}

} // namespace

asio::awaitable<MockSession::StepEnd> MockSession::playStep(const Step& step, Turn& turn) {
    const auto& value = step.value;
    if (auto* s = std::get_if<Step::say>(&value)) co_return co_await say(s->_0, turn);
    if (auto* s = std::get_if<Step::plan>(&value)) {
        turn.plan = s->_0;
        turn.done = 0;
        std::vector<PlanStep> steps;
        for (std::size_t i = 0; i < turn.plan.size(); ++i)
            steps.push_back(
                PlanStep{turn.plan[i], i == 0 ? PlanStep::Status::inProgress : PlanStep::Status::pending});
        report(AgentEvent::plan{std::move(steps)});
        co_return StepEnd{StepEnd::completed};
    }
    if (auto* s = std::get_if<Step::write>(&value)) co_return co_await write(*s, turn);
    if (auto* s = std::get_if<Step::ask>(&value)) co_return co_await command(s->_0, true, turn);
    if (auto* s = std::get_if<Step::run>(&value)) co_return co_await command(s->_0, false, turn);
    if (auto* s = std::get_if<Step::sleep>(&value)) {
        co_await pause(*turn.job, sleepPause(s->_0));
        co_return StepEnd{StepEnd::completed};
    }
    if (auto* s = std::get_if<Step::fail>(&value))
        co_return StepEnd{StepEnd::endsTurn, TurnOutcome::failed, s->_0};
    if (auto* s = std::get_if<Step::limit>(&value)) {
        auto now = Date::now();
        UsageLimit limit;
        limit.reached = true;
        limit.usedPercent = 100;
        if (s->_0 > 0) limit.resetsAt = now.adding(s->_0 * 60);
        limit.window = "5-hour";
        limit.observedAt = now;
        report(AgentEvent::limit{limit});
        co_return StepEnd{StepEnd::endsTurn, TurnOutcome::failed, "You've hit your usage limit."};
    }
    if (auto* s = std::get_if<Step::used>(&value)) {
        UsageLimit limit;
        limit.reached = false;
        limit.usedPercent = roundedPercent(s->_0);
        limit.resetsAt = weekEnds;
        limit.window = "weekly";
        limit.observedAt = Date::now();
        limit.windows = {UsageWindow{"week", "weekly", s->_0, weekEnds, 10080}};
        report(AgentEvent::limit{limit});
        co_return StepEnd{StepEnd::completed};
    }
    if (auto* s = std::get_if<Step::tokens>(&value)) {
        report(AgentEvent::usage{Usage{0, 0, s->_0, s->_0, std::nullopt}});
        co_return StepEnd{StepEnd::completed};
    }
    if (auto* s = std::get_if<Step::spend>(&value)) {
        if (!launch.spendLimit) co_return StepEnd{StepEnd::passedOver};
        double limit = *launch.spendLimit;
        bool reached = s->_0 >= limit;
        report(AgentEvent::spend{limit, std::min(limit, s->_0), reached,
                                 reached ? "Handoff: the demo agent stopped at its spending limit." : ""});
        co_return reached ? StepEnd{StepEnd::endsTurn} : StepEnd{StepEnd::completed};
    }
    if (auto* s = std::get_if<Step::reach>(&value)) co_return co_await reach(*s, turn);
    co_return crash();
}

asio::awaitable<MockSession::StepEnd> MockSession::say(const std::string& text, Turn& turn) {
    auto id = nextItem();
    std::size_t start = 0;
    while (true) {
        if (turn.job->cancelled) co_return StepEnd{StepEnd::endsTurn};
        auto space = text.find(' ', start);
        auto piece = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
        report(AgentEvent::messageDelta{id, piece + " "});
        co_await pause(*turn.job, wordPause);
        if (space == std::string::npos) break;
        start = space + 1;
    }
    report(AgentEvent::message{id, text});
    co_return StepEnd{StepEnd::completed};
}

NativeApproval MockSession::commandApproval(const std::string& id, const std::string& command) const {
    return NativeApproval{id,
                          ApprovalKind::command,
                          command,
                          launch.directory,
                          "The demo agent wants to run this in its worktree.",
                          {},
                          ""};
}

void MockSession::declineCommand(const std::string& id, const std::string& command) {
    report(AgentEvent::commandFinished{id, command, std::nullopt, "", std::nullopt, ItemStatus::declined});
}

asio::awaitable<MockSession::StepEnd> MockSession::command(const std::string& command, bool asks,
                                                           Turn& turn) {
    auto id = nextItem();
    // The script's run steps go ahead in supervised tasks; its ask steps always ask.
    ApprovalStep step{StepKind::command, command};
    step.cleared = !asks;
    auto verdict = judge(step);
    if (verdict.answer == Verdict::Answer::refuse) {
        declineCommand(id, command);
        refused(verdict);
        co_return StepEnd{StepEnd::passedOver};
    }
    bool allowed = co_await mayGo(verdict, commandApproval(id, command));
    if (turn.job->cancelled) co_return StepEnd{StepEnd::endsTurn};
    if (allowed) {
        co_await shell(command, id);
        co_return StepEnd{StepEnd::completed};
    }
    declineCommand(id, command);
    // A declined ask is acknowledged and the turn goes on; a declined run is passed over.
    if (!asks) co_return StepEnd{StepEnd::passedOver};
    report(AgentEvent::message{nextItem(), "Understood \u2014 I skipped that command."});
    co_return StepEnd{StepEnd::completed};
}

asio::awaitable<MockSession::StepEnd> MockSession::write(const Step::write& step, Turn& turn) {
    auto id = nextItem();
    auto target = demoTarget(launch.directory, step.path);
    if (!target) {
        report(AgentEvent::notice{"The demo agent refused to write outside its worktree: " + step.path});
        co_return StepEnd{StepEnd::passedOver};
    }
    std::error_code ignored;
    bool existed = std::filesystem::exists(*target, ignored);
    std::vector<FileTouch> files{
        FileTouch{step.path, existed ? FileChangeKind::update : FileChangeKind::add}};
    auto diff = demoDiff(step.path, step.content);
    auto fileChange = [&](ItemStatus status, std::string text) {
        report(AgentEvent::fileChange{id, files, std::move(text), status});
    };
    // The script's edits go ahead in supervised tasks.
    ApprovalStep edit{StepKind::edit, step.path};
    edit.cleared = true;
    auto verdict = judge(edit);
    if (verdict.answer == Verdict::Answer::refuse) {
        fileChange(ItemStatus::declined, diff);
        refused(verdict);
        co_return StepEnd{StepEnd::passedOver};
    }
    fileChange(ItemStatus::running, diff);
    NativeApproval request{
        id, ApprovalKind::fileChange, "Edit " + step.path, launch.directory, "Demo edit", {step.path}, diff};
    bool allowed = co_await mayGo(verdict, std::move(request));
    if (turn.job->cancelled) co_return StepEnd{StepEnd::endsTurn};
    if (!allowed) {
        fileChange(ItemStatus::declined, diff);
        co_return StepEnd{StepEnd::passedOver};
    }
    try {
        writeDemoFile(*target, step.content, turn.number > 1 && existed);
        fileChange(ItemStatus::ok, diff);
    } catch (const std::exception& error) {
        fileChange(ItemStatus::failed, error.what());
    }
    co_return StepEnd{StepEnd::completed};
}

asio::awaitable<MockSession::StepEnd> MockSession::reach(const Step::reach& step, Turn& turn) {
    auto id = nextItem();
    auto verdict = judge({StepKind::network, step.host});
    if (verdict.answer == Verdict::Answer::refuse) {
        declineCommand(id, step.command);
        refused(verdict);
        co_return StepEnd{StepEnd::passedOver};
    }
    report(AgentEvent::commandStarted{id, step.command, launch.directory});
    auto start = Clock::now();
    auto request =
        NativeApproval::connect(id + "-reach", step.host, 443, launch.kind, launch.directory, {step.command});
    bool allowed = co_await mayGo(verdict, std::move(request));
    if (turn.job->cancelled) co_return StepEnd{StepEnd::endsTurn};
    auto output = allowed ? "Connected to " + step.host + ".\n"
                          : "The connection to " + step.host + " was refused (403).\n";
    report(AgentEvent::commandOutput{id, output});
    report(AgentEvent::commandFinished{id, step.command, allowed ? 0 : 1, output, millisecondsSince(start),
                                       allowed ? ItemStatus::ok : ItemStatus::failed});
    co_return StepEnd{StepEnd::completed};
}

MockSession::StepEnd MockSession::crash() {
    job = nullptr;
    if (!closed) {
        closed = true;
        report(AgentEvent::exited{"The demo agent crashed on request"});
        queue.finish();
    }
    return StepEnd{StepEnd::crashed};
}

asio::awaitable<void> MockSession::shell(std::string command, std::string id) {
    report(AgentEvent::commandStarted{id, command, launch.directory});
    auto start = Clock::now();
    SpawnRequest request;
    request.executable = "/bin/sh";
    // The shell runs the command only after a line on its input, which comes once the shell is recorded
    // in the ledger and among the session's commands: nothing the command starts can escape the ledger or
    // a shutdown. A service that ends before that closes the input, and the shell exits without running
    // the command.
    request.arguments = {"-c", "read -r go && exec /bin/sh -c \"$1\" < /dev/null", "sh", command};
    request.directory = launch.directory;
    request.environment = launch.environment;
    request.input = SpawnRequest::Input::pipe;
    request.tmux = tmux;
    // In a process group of its own and in the child ledger while it runs, so that the next engine ends
    // what a crashed one left.
    request.newSession = true;
    request.ownNamespace = true;
    // Its /proc is its namespace's own: what it reads of itself there is itself.
    request.ownProc = true;
    request.leavesRunning = true;
    auto shellPid = std::make_shared<pid_t>(0);
    request.onLaunch = [shellPid](pid_t pid) {
        *shellPid = pid;
        ChildLedger::shared().record(pid, "demo");
    };
    request.onExit = [shellPid](int) { ChildLedger::shared().forget(*shellPid); };
    // Only the end of the output is shown, so only the end is kept while it is read, and it is decoded
    // there too: a command that prints hundreds of megabytes holds up neither memory nor this strand.
    struct Ran {
        std::optional<std::int32_t> status;
        std::string text;
    };
    Ran ran = co_await runBlocking([&]() -> Ran {
        std::shared_ptr<ChildProcess> child;
        try {
            child = std::make_shared<ChildProcess>(std::move(request));
        } catch (const std::exception&) {
            return {std::nullopt, "The command could not be started."};
        }
        bool ended = commands.withLock([&](Commands& now) {
            if (!now.ended) now.running = child;
            return now.ended;
        });
        std::string output, errors;
        bool timedOut = false;
        FollowOptions follow;
        follow.input = ended ? "" : "\n";
        follow.timeout = commandTimeout;
        follow.onTimeout = [&] {
            timedOut = true;
            child->end(timeoutGrace);
        };
        follow.onOutput = [&](std::string_view chunk, bool fromErrors) {
            std::string& into = fromErrors ? errors : output;
            into += chunk;
            // Trimmed once it holds twice the limit, so each byte is moved a bounded number of times.
            if (into.size() > 2 * outputLimit) into.erase(0, into.size() - outputLimit);
        };
        int status = followToEnd(*child, follow);
        // What it left running ends with the session (or with the service).
        commands.withLock([&](Commands& now) {
            now.running = nullptr;
            if (!now.ended) now.ran.push_back(child);
        });
        if (timedOut) return {std::nullopt, "The command could not be started."};
        return {status, TextBound::tail(decodeUTF8(output) + decodeUTF8(errors), outputLimit)};
    });
    if (!ran.text.empty()) report(AgentEvent::commandOutput{id, ran.text});
    report(AgentEvent::commandFinished{id, command, ran.status, ran.text, millisecondsSince(start),
                                       ran.status == 0 ? ItemStatus::ok : ItemStatus::failed});
}

} // namespace fb
