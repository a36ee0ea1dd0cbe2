#pragma once
// What a task's agent may use (a share of the subscription's allowance, dollars, or output tokens)
// and the token counts an agent reports.

#include "Coding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fb {

/// Token counts as the agent last reported them for its session.
struct Usage {
    std::int64_t inputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t totalTokens = 0;
    std::optional<std::int64_t> contextWindow;

    bool operator==(const Usage&) const = default;
    FB_FIELDS(Usage, inputTokens, cachedInputTokens, outputTokens, totalTokens, contextWindow)
};

/// A share, in percentage points, of the subscription's longest usage window.
struct UsageBudget {
    double points = 0;
    double spent = 0;
    std::optional<Date> reachedAt;

    static constexpr std::array<double, 5> choices{1, 2, 5, 10, 20};

    bool isSpent() const { return spent >= points - 0.000001; }

    /// 0 (no budget) unless finite and above 0; otherwise held to 0.1 … 100.
    static double clamp(double points);
    /// Points to one decimal, without a unit: "3", "2.5".
    static std::string figure(double points);
    static std::string label(double points);
    /// "2.5 of 10% used".
    std::string summary() const;

    bool operator==(const UsageBudget&) const = default;
    FB_FIELDS(UsageBudget, points, spent, reachedAt)
};

/// Dollars a task on a model paid by the request may spend.
struct SpendBudget {
    double limit = 0;
    /// Granted beyond what was spent each time the user resumes the task after the budget stopped it.
    double step = 0;
    /// `carried` plus what the current session reports.
    double spent = 0;
    /// Spent by the task's earlier sessions.
    double carried = 0;
    std::optional<Date> reachedAt;

    static constexpr std::array<double, 5> choices{1, 2, 5, 10, 20};

    /// A fresh budget whose every resume grants the first limit again.
    static SpendBudget make(double limit) {
        SpendBudget budget;
        budget.limit = limit;
        budget.step = limit;
        return budget;
    }

    bool isReached() const { return reachedAt.has_value(); }
    /// Lets the task spend one more step: above what it spent, since a turn's cost can overshoot the limit.
    void grant() {
        limit = std::max(limit, spent) + step;
        reachedAt.reset();
    }
    /// What the current session may still spend.
    double remaining() const { return limit - carried < 0 ? 0 : limit - carried; }

    /// 0 (no budget) unless finite and above 0; otherwise held to 0.01 … 1000.
    static double clamp(double dollars);
    /// "$5", "$0.015", "$2.50".
    static std::string label(double dollars);
    /// "$1.25 of $5 used".
    std::string summary() const;

    bool operator==(const SpendBudget&) const = default;
    FB_FIELDS(SpendBudget, limit, step, spent, carried, reachedAt)
};

/// Output tokens of a DeepSeek Harness task, as a multiple of the model's longest answer.
struct OutputBudget {
    double answers = 0;
    /// Added to `answers` each time the user resumes the task after the budget stopped it.
    double step = 0;
    /// The model's longest answer in tokens; 0 while unknown.
    std::int64_t answer = 0;
    /// `carried` plus what the current session reports.
    std::int64_t used = 0;
    /// Output tokens of the task's earlier sessions.
    std::int64_t carried = 0;
    std::optional<Date> reachedAt;

    /// The multiple a new task gets when the request names none and the settings ask for a limit.
    static constexpr double grant = 5.0;
    /// The longest answer assumed while the model's own is unknown.
    static constexpr std::int64_t usualAnswer = 256'000;

    static OutputBudget make(double answers) {
        OutputBudget budget;
        budget.answers = answers;
        budget.step = answers;
        return budget;
    }

    bool isReached() const { return reachedAt.has_value(); }
    /// `answers` times `answer`, rounded; 0 while `answer` is unknown.
    std::int64_t limit() const;
    double answersUsed() const;

    /// 0 (no budget) unless finite and above 0; otherwise held to 0.0001 … 1000.
    static double clamp(double answers);
    static std::string figure(double answers) { return UsageBudget::figure(answers); }
    /// A token count in short form: "9,999", "12.3K", "1.28M".
    static std::string label(std::int64_t tokens);
    /// "1.28M tokens", or "5× its model's longest answer" while the answer is unknown.
    std::string limitLabel() const;
    /// "1.2K of 1.28M output tokens used", without the limit while it is unknown.
    std::string summary() const;

    bool operator==(const OutputBudget&) const = default;
    FB_FIELDS(OutputBudget, answers, step, answer, used, carried, reachedAt)
};

} // namespace fb
