#pragma once
// What the fake model API answers, by mode: Anthropic's messages, OpenAI's responses or its chat
// completions, each streamed as server-sent events.

#include <nlohmann/json.hpp>

#include <string>

namespace fakeapi {

enum class Mode { anthropic, responses, chat };

struct Script {
    Mode mode = Mode::anthropic;
    std::string command; ///< what the model asks its shell tool to run
};

struct Reply {
    std::string contentType;
    std::string body;
};

/// The answer to one request; `body` is the request's JSON body (null when it has none or is no JSON).
Reply answer(const Script& script, const std::string& method, const std::string& path,
             const nlohmann::json& body);

} // namespace fakeapi
