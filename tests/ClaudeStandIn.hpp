#pragma once
// Steps of the fake agent standing in for Claude Code (stream-json): the opening of a session's first turn.

#include <nlohmann/json.hpp>

#include <string>

namespace fb::test {

/// The stand-in answers the start, waits for the user's message, then runs `command` as a harness's tool
/// does; what the turn does next is pushed after these.
inline nlohmann::json claudeOpensItsTurnRunning(const std::string& command) {
    return nlohmann::json::array({
        {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "initialize"}}}}},
         {"capture", {{"init", "/request_id"}}}},
        {{"send",
          {{"type", "control_response"},
           {"response",
            {{"subtype", "success"}, {"request_id", "${init}"}, {"response", nlohmann::json::object()}}}}}},
        {{"expect", {{"type", "user"}}}},
        {{"run", command}},
    });
}

} // namespace fb::test
