#pragma once
// What the fake model API answers, by mode: Anthropic's messages, OpenAI's responses or its chat
// completions, streamed as server-sent events. The replies follow a script: for the user's latest prompt,
// the first turn whose `when` it contains, and in that turn the reply after as many tool results as the
// conversation holds since the prompt; so a retried request gets the same reply, and a tool result always
// moves the turn on. Every tool call gets an id of its own.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakeapi {

enum class Mode { anthropic, responses, chat };

/// One scripted reply of the model.
struct Step {
    enum class Kind {
        say,   ///< a text that ends the turn
        run,   ///< a short text and a call of the shell tool with `text` as its command
        hold,  ///< a reply that starts and never finishes, until the client lets go
        agent, ///< a short text and a call of the harness's sub-agent tool with `text` as the sub-agent's
               ///< task
        wait,  ///< a call that waits for the sub-agent the conversation last spawned (Codex's wait_agent)
        write, ///< a short text and a call of the harness's file-writing tool: `text` the path, `content`
               ///< what it writes
        limit, ///< the vendor's refusal once the account's usage is used up: status 429, not to be retried
    };
    Kind kind = Kind::say;
    std::string text;
    std::string content;
    /// A call that asks to run outside the harness's own sandbox (Codex's escalation), so that the user is
    /// asked whatever the access; off, it runs inside as the harness's sandbox allows.
    bool escalates = true;
    std::int64_t inputTokens = 12;
    std::int64_t outputTokens = 6;
    /// Sent with the reply, as a vendor sends its usage and rate-limit figures.
    std::map<std::string, std::string> headers;
};

struct Turn {
    std::string when; ///< "" matches every prompt
    std::vector<Step> replies;
};

/// The script's JSON: a list of {"when": text, "replies": [step, …]}, each step one of {"say": text},
/// {"run": command}, {"hold": true}, {"agent": task}, {"wait": true}, {"write": path, "content": text},
/// {"limit": true}, with
/// "usage": {"input": n, "output": n}, "headers": {name: value} and, for a call, "escalates": false besides.
/// Throws std::invalid_argument when it is not one.
std::vector<Turn> readScript(const nlohmann::json& script);

struct Reply {
    std::string contentType;
    std::string body;
    std::map<std::string, std::string> headers;
    /// The body is only the reply's start: the connection stays open, silent, until the client closes it.
    bool holds = false;
    /// What was answered, for the request log: "say", "run <id>", "agent <id>", "wait <id>", "write <id>",
    /// "hold", "limit", or "aside" for a request that offers no tools (a title, a summary), which the script
    /// does not cover.
    std::string summary;
    int status = 200;
};

class Model {
public:
    Model(Mode mode, std::vector<Turn> turns) : mode(mode), turns(std::move(turns)) {}

    /// The answer to one request; `body` is the request's JSON body (null when it has none or is no JSON).
    Reply answer(const std::string& method, const std::string& path, const nlohmann::json& body);

private:
    /// The id of the next tool call: "toolu_fake_<n>" or "call_fake_<n>", n counted from 1.
    std::string nextCall();

    Mode mode;
    std::vector<Turn> turns;
    int calls = 0;
};

} // namespace fakeapi
