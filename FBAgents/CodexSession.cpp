/*
 * Starts Codex's app-server as a child process, opens or resumes a thread over JSON-RPC, and sends
 * it turns and interrupts. A session begins in start, which launches the pump before the
 * handshake; only after the handshake has stored the thread id can turns be sent. The pump and the
 * calls share the session's strand, and with it the current turn, the known threads and the closed
 * flag. The static helpers turn launch settings into arguments and parameters, and raw text into
 * something fit to show.
 */
#include "CodexSession.hpp"

#include "TextLines.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"
#include "FBCore/TextBound.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <filesystem>

namespace fb {

using namespace std::string_literals;

// Used for standard error, where the last line stands for the cause; it is cut at 300 so that it
// fits in a sentence.
std::string CodexSession::lastLine(std::string_view text) {
    auto lines = textLines(text);
    if (lines.empty()) return {};
    return TextBound::head(trimSpacesAndTabs(lines.back()), 300);
}

// Serves both thread/start and thread/resume; only a resume adds the threadId. Access modes other
// than the two tested keep "on-request" with a writable worktree, while read-only never asks
// because its sandbox permits no writes.
JSONValue CodexSession::threadParams(const AgentLaunch& launch) {
    std::string_view policy = "on-request", sandbox = "workspace-write";
    if (launch.access == AccessMode::askAlways) policy = "untrusted";
    if (launch.access == AccessMode::readOnly) policy = "never", sandbox = "read-only";
    JSONValue::Object params{{"cwd", JSONValue(launch.directory)},
                             {"approvalPolicy", JSONValue(policy)},
                             {"sandbox", JSONValue(sandbox)}};
    // Codex's workspace-write sandbox makes /tmp and $TMPDIR writable besides the worktree; a supervised
    // task asks before writing anywhere beyond it.
    if (sandbox == "workspace-write")
        params["config"] =
            JSONValue::makeObject({{"sandbox_workspace_write.exclude_slash_tmp", JSONValue(true)},
                                   {"sandbox_workspace_write.exclude_tmpdir_env_var", JSONValue(true)}});
    if (!launch.model.empty()) params["model"] = JSONValue(launch.model);
    if (!launch.resume.empty()) params["threadId"] = JSONValue(launch.resume);
    return JSONValue(std::move(params));
}

// Unwraps a shell call so the user sees the command itself: /bin/bash -lc 'git status' becomes git
// status. Whatever does not fit that form exactly is returned unchanged.
std::string CodexSession::askedCommand(const std::string& command) {
    // The words of a POSIX shell line; none when its quotes do not close.
    std::vector<std::string> words;
    std::string word;
    // Tracked apart from the word's text so that an empty quoted word, '', still counts as a word.
    bool inWord = false;
    for (std::size_t at = 0; at < command.size(); ++at) {
        char c = command[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        inWord = true;
        // Inside single quotes everything is literal. Setting at to the closing quote lets the
        // loop's own step move past it.
        if (c == '\'') {
            auto end = command.find('\'', at + 1);
            if (end == std::string::npos) return command;
            word.append(command, at + 1, end - at - 1);
            at = end;
        } else if (c == '"') {
            // Inside double quotes a backslash is dropped only before $, `, ", another backslash
            // or a newline; before any other character it stays in the word.
            for (++at; at < command.size() && command[at] != '"'; ++at) {
                if (command[at] == '\\' && at + 1 < command.size() &&
                    std::string_view("$`\"\\\n").find(command[at + 1]) != std::string_view::npos)
                    ++at;
                word += command[at];
            }
            if (at >= command.size()) return command;
        } else if (c == '\\' && at + 1 < command.size()) {
            word += command[++at];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(word);
    // Exactly three words are required: with more, as in bash -c 'x' y, showing only the script
    // would hide the rest.
    if (words.size() != 3 || (words[1] != "-c" && words[1] != "-lc")) return command;
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole word is compared.
    auto shell = std::string_view(words[0]).substr(words[0].rfind('/') + 1);
    if (shell != "bash" && shell != "sh" && shell != "zsh") return command;
    return words[2];
}

std::vector<std::string> CodexSession::arguments(const AgentLaunch& launch) {
    auto args = launch.extraArgs;
    if (launch.cagedWork) {
        // Codex loads a project's own configuration (MCP servers, notify, hooks) only for a trusted
        // project; on work a confined agent wrote the worktree is untrusted whatever the user's settings
        // say of it or of its repository. The table replaces the user's, and a JSON string is a TOML one.
        std::vector<std::string> folders{launch.directory};
        // With an error code a directory that cannot be resolved does not throw. The resolved path
        // is added when it differs, so a symlinked worktree is covered under both names.
        std::error_code error;
        if (auto real = std::filesystem::canonical(launch.directory, error).string();
            !error && real != launch.directory)
            folders.push_back(real);
        std::string table;
        for (const std::string& folder : folders)
            table +=
                (table.empty() ? "" : ",") + JSONValue(folder).encoded() + "={trust_level=\"untrusted\"}";
        // For /work/app the argument reads projects={"/work/app"={trust_level="untrusted"}}. It
        // goes after the extra arguments and before the subcommand.
        args.insert(args.end(), {"-c", "projects={" + table + "}"});
    }
    args.emplace_back("app-server");
    return args;
}

// Returns a session only once its handshake has succeeded; otherwise it ends the child and throws
// one sentence with the cause. The arguments are built first because launch is moved into the
// session.
asio::awaitable<std::shared_ptr<CodexSession>> CodexSession::start(AgentLaunch launch) {
    auto args = arguments(launch);
    auto executor = co_await asio::this_coro::executor;
    auto process = std::make_shared<LineProcess>(launch.executable, args, launch.directory,
                                                 launch.environment, '\n', std::nullopt, executor);
    std::shared_ptr<CodexSession> session(new CodexSession(process, std::move(launch), executor));
    // The pump must already run during the handshake, so that messages sent meanwhile are handled
    // and the failure path below can read events to their end.
    asio::co_spawn(session->strand, session->pump(session), asio::detached);
    // Held outside the handler because co_await is not allowed inside a catch block.
    std::optional<std::string> failure;
    try {
        co_await session->onStrand(session->handshake(session));
        co_return session;
    } catch (const std::exception& error) {
        failure = startFailure(error);
    }
    co_await endFailedStart(process);
    while (co_await session->events().next()) {
    } // the session has read the child's output and standard error to their end
    auto sentence = "Codex did not start: " + failure.value_or(std::string(SessionSentences::exited));
    if (auto line = lastLine(process->stderrTail()); !line.empty()) sentence += " — " + line;
    throw HostError(sentence);
}

CodexSession::CodexSession(std::shared_ptr<LineProcess> process, AgentLaunch launch,
                           const asio::any_io_executor& executor)
    : StrandedSession(process, std::move(launch), SessionClock::system(), executor),
      peer(JSONRPCPeer::make(process, false, executor)), allowance(Date::now()) {}

// The order is the protocol's: initialize, then the initialized notification, and only then a
// thread.
asio::awaitable<void> CodexSession::handshake(std::shared_ptr<CodexSession> self) {
    auto client = JSONValue::makeObject(
        {{"name", "fern_bright"}, {"title", "Fern Bright"}, {"version", JSONValue(Product::version)}});
    auto hello = JSONValue::makeObject({{"clientInfo", client}});
    co_await peer->call("initialize"s, std::move(hello), callTimeout);
    co_await peer->notify("initialized"s);
    auto params = threadParams(launch);
    std::string method = launch.resume.empty() ? "thread/start" : "thread/resume";
    auto result = co_await peer->call(method, std::move(params), callTimeout);
    auto id = result["thread"]["id"].string();
    // A resume must give back the very thread asked for; any other id would continue a different
    // conversation.
    if (!id || (!launch.resume.empty() && *id != launch.resume))
        throw HostError("Codex returned an unexpected thread");
    // Both are set before the session is reported, as notification and request sort messages by
    // them.
    thread = *id;
    threads = {thread};
    report(AgentEvent::session{thread, result["model"].string().value_or(launch.model)});
    // Runs detached so that a slow reading does not hold up the start; self keeps the session
    // alive meanwhile.
    asio::co_spawn(strand, readRateLimits(self), asio::detached);
}

asio::awaitable<void> CodexSession::readRateLimits(std::shared_ptr<CodexSession>) {
    try {
        auto result = co_await peer->call("account/rateLimits/read"s, JSONValue(JSONValue::Object{}),
                                          rateLimitsTimeout);
        rateLimits(result["rateLimits"], std::nullopt);
    } catch (const std::exception&) {
        // without a reading the windows stay as they were
    }
}

asio::awaitable<void> CodexSession::shutdown() {
    auto self = shared_from_this(); // the session outlives the termination
    co_await terminate(2);
}

asio::awaitable<void> CodexSession::sendHere(std::shared_ptr<CodexSession>, std::string message) {
    // The pump sets this flag once the output ends, after which no reply could arrive.
    if (closed) throw HostError(std::string(SessionSentences::notRunning));
    auto input = JSONValue::makeObject(
        {{"type", "text"}, {"text", std::move(message)}, {"text_elements", JSONValue(JSONValue::Array{})}});
    JSONValue::Object params{{"threadId", JSONValue(thread)}, {"input", JSONValue::makeArray({input})}};
    if (!launch.effort.empty()) params["effort"] = JSONValue(launch.effort);
    auto result = co_await peer->call("turn/start"s, JSONValue(std::move(params)), callTimeout);
    // The turn/started notification may have set the id already, so the reply only fills a gap.
    // With the id known, interruptHere can act at once.
    if (auto id = result["turn"]["id"].string(); id && turn.empty()) turn = *id;
}

// Leaves turn set: turnCompleted clears it when Codex reports that the turn has ended.
asio::awaitable<void> CodexSession::interruptHere(std::shared_ptr<CodexSession>) {
    if (turn.empty()) throw HostError(std::string(SessionSentences::noTurn));
    auto params = JSONValue::makeObject({{"threadId", JSONValue(thread)}, {"turnId", JSONValue(turn)}});
    co_await peer->call("turn/interrupt"s, std::move(params), interruptTimeout);
}

} // namespace fb
