#pragma once
// The demo agent's script language: the steps of one turn, made from a message or a Mine prompt.

#include "FBCore/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fb {

/// Pure functions of the demo agent's scripts; `MockSession` takes them over under its own name.
struct MockScript {
    struct Step {
        struct say {
            std::string _0;
            bool operator==(const say&) const = default;
            FB_FIELDS(say, _0)
        };
        struct plan {
            std::vector<std::string> _0;
            bool operator==(const plan&) const = default;
            FB_FIELDS(plan, _0)
        };
        struct write {
            std::string path;
            std::string content;
            bool operator==(const write&) const = default;
            FB_FIELDS(write, path, content)
        };
        struct ask {
            std::string _0;
            bool operator==(const ask&) const = default;
            FB_FIELDS(ask, _0)
        };
        struct run {
            std::string _0;
            bool operator==(const run&) const = default;
            FB_FIELDS(run, _0)
        };
        struct sleep {
            double _0 = 0;
            bool operator==(const sleep&) const = default;
            FB_FIELDS(sleep, _0)
        };
        struct fail {
            std::string _0;
            bool operator==(const fail&) const = default;
            FB_FIELDS(fail, _0)
        };
        struct limit {
            double _0 = 0;
            bool operator==(const limit&) const = default;
            FB_FIELDS(limit, _0)
        };
        struct used {
            double _0 = 0;
            bool operator==(const used&) const = default;
            FB_FIELDS(used, _0)
        };
        struct tokens {
            std::int64_t _0 = 0;
            bool operator==(const tokens&) const = default;
            FB_FIELDS(tokens, _0)
        };
        struct spend {
            double _0 = 0;
            bool operator==(const spend&) const = default;
            FB_FIELDS(spend, _0)
        };
        struct reach {
            std::string host;
            std::string command;
            bool operator==(const reach&) const = default;
            FB_FIELDS(reach, host, command)
        };
        struct crash {
            bool operator==(const crash&) const = default;
            FB_FIELDS(crash)
        };
        using Cases =
            std::variant<say, plan, write, ask, run, sleep, fail, limit, used, tokens, spend, reach, crash>;
        Cases value;
        bool operator==(const Step&) const = default;
    };

    /// The steps of one turn: a Mine answer, the script lines of the text, or the default turn.
    static std::vector<Step> script(std::string_view text, std::int64_t turn);
    /// Whether the text holds at least one script line.
    static bool isScripted(std::string_view text);

    /// The first line of every Mine prompt.
    static std::string mineHeader(std::string_view role, std::string_view step, std::int64_t round);
    /// The scripted answer of a Mine seat, or nothing when the text is no Mine prompt the demo answers.
    static std::optional<std::vector<Step>> mineScript(std::string_view prompt);

    /// The whole argument text as a number (an optional sign, digits, fraction and exponent).
    static std::optional<double> number(std::string_view text);
    /// The whole argument text as a signed decimal integer.
    static std::optional<std::int64_t> integer(std::string_view text);
};

} // namespace fb
