/*
 * Pins the arithmetic and wording of the spend, usage and output budgets: labels, summaries,
 * derived limits, clamping and JSON. Most cases sit on a rounding or range edge, where a small
 * change of formula shows first. The output budget counts in answers, and its token limit follows
 * only once the size of an answer is set, which the tests do step by step on one object.
 */
#include "FBCore/Budget.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace fb {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Whole dollars are recognised after rounding to thousandths: 1.9996 becomes 2.000 and shows "$2",
// while 1.999 is not whole and shows "$2.00". Small amounts keep a third decimal, as in "$0.015",
// but 0.0996 rounds up to 0.100 and takes two. A negative amount that rounds to zero loses its
// sign.
TEST(Budget, SpendLabels) {
    struct Case {
        double dollars;
        const char* text;
    } cases[] = {
        {5, "$5"},         {4.9996, "$5"},    {0.0004, "$0"},     {1000, "$1000"},   {0.05, "$0.05"},
        {0.015, "$0.015"}, {0.099, "$0.099"}, {0.0006, "$0.001"}, {0.0996, "$0.10"}, {2.5, "$2.50"},
        {1.999, "$2.00"},  {1.9996, "$2"},    {0, "$0"},          {-0.0001, "$0"},   {-2.5, "$-2.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpendBudget::label(c.dollars), c.text) << c.dollars;
}

// One decimal at most, dropped when it is zero: 2.96 rounds to 3.0 and shows "3". Both budgets
// must format alike.
TEST(Budget, PointFigures) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{10, "10"},    {2.96, "3"}, {2.46, "2.5"}, {2.44, "2.4"},
                 {0.05, "0.1"}, {0, "0"},    {-0.01, "0"}};
    for (const auto& c : cases) {
        EXPECT_EQ(UsageBudget::figure(c.value), c.text) << c.value;
        EXPECT_EQ(OutputBudget::figure(c.value), c.text) << c.value;
    }
    EXPECT_EQ(UsageBudget::label(5), "5%");
}

// Below 10,000 the number is written out with commas; from there it has at most one decimal of K,
// and from a million at most two of M. The unit is chosen before rounding, so 999,999 shows
// "1000K", not "1M".
TEST(Budget, TokenLabels) {
    struct Case {
        std::int64_t tokens;
        const char* text;
    } cases[] = {
        {0, "0"},          {999, "999"},        {1000, "1,000"},     {9999, "9,999"},
        {10000, "10K"},    {12345, "12.3K"},    {15000, "15K"},      {99999, "100K"},
        {256000, "256K"},  {999999, "1000K"},   {1000000, "1M"},     {1280000, "1.28M"},
        {1500000, "1.5M"}, {12500000, "12.5M"}, {100000000, "100M"}, {-1234, "-1,234"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputBudget::label(c.tokens), c.text) << c.tokens;
}

TEST(Budget, Summaries) {
    auto spend = SpendBudget::make(5);
    spend.spent = 1.25;
    EXPECT_EQ(spend.summary(), "$1.25 of $5 used");
    EXPECT_EQ((UsageBudget{10, 2.5, std::nullopt}.summary()), "2.5 of 10% used");

    auto output = OutputBudget::make(5);
    output.used = 1234;
    // Without an answer size there is no token limit yet; 0 stands for that, and the texts speak
    // of answers instead of tokens.
    EXPECT_EQ(output.limit(), 0);
    EXPECT_EQ(output.limitLabel(), "5\xC3\x97 its model's longest answer");
    EXPECT_EQ(output.summary(), "1,234 output tokens used");
    output.answer = 256000;
    // 5 answers of 256,000 tokens each.
    EXPECT_EQ(output.limit(), 1280000);
    EXPECT_EQ(output.limitLabel(), "1.28M tokens");
    EXPECT_EQ(output.summary(), "1,234 of 1.28M output tokens used");
}

TEST(Budget, DerivedValues) {
    // A tiny shortfall counts as spent: 0.0000005 below the limit does, 0.01 below it does not.
    EXPECT_TRUE((UsageBudget{10, 9.9999995, std::nullopt}.isSpent()));
    EXPECT_FALSE((UsageBudget{10, 9.99, std::nullopt}.isSpent()));

    auto spend = SpendBudget::make(5);
    EXPECT_EQ(spend.step, 5);
    EXPECT_FALSE(spend.isReached());
    spend.carried = 7;
    spend.spent = 1;
    // More carried than the limit allows leaves 0, never a negative rest.
    EXPECT_EQ(spend.remaining(), 0);
    spend.carried = 1.5;
    // 5 less the 1.5 carried; the 1 spent is not taken off on top.
    EXPECT_EQ(spend.remaining(), 3.5);

    auto output = OutputBudget::make(2.5);
    EXPECT_EQ(output.step, 2.5);
    output.answer = 3;
    EXPECT_EQ(output.limit(), 8); // 7.5 rounds away from zero
    output.answer = 0;
    output.used = 512000;
    // With no answer size set, 512,000 tokens make 2 answers, so one counts as 256,000. A size of
    // 1,000 makes the same use 512 answers.
    EXPECT_EQ(output.answersUsed(), 2.0);
    output.answer = 1000;
    EXPECT_EQ(output.answersUsed(), 512.0);
    output.answers = 1000;
    output.answer = std::numeric_limits<std::int64_t>::max();
    // The plain product would overflow 64 bits; the limit must stay positive all the same.
    EXPECT_GT(output.limit(), 0);
}

TEST(Budget, Bounds) {
    struct Case {
        // A function pointer lets one table drive all three clamps. For usage, 0 is a valid value
        // of its own: negative, infinite and NaN inputs become 0, whereas a positive one, however
        // small, is raised to 0.1.
        double (*clamp)(double);
        double in, out;
    } cases[] = {
        {SpendBudget::clamp, 0.001, 0.01},
        {SpendBudget::clamp, 5000, 1000},
        {SpendBudget::clamp, 0.01, 0.01},
        {SpendBudget::clamp, 3, 3},
        {UsageBudget::clamp, -3, 0},
        {UsageBudget::clamp, 0, 0},
        {UsageBudget::clamp, inf, 0},
        {UsageBudget::clamp, std::nan(""), 0},
        {UsageBudget::clamp, 0.05, 0.1},
        {UsageBudget::clamp, 150, 100},
        {OutputBudget::clamp, 0.00001, 0.0001},
        {OutputBudget::clamp, 1e9, 1000},
        {UsageBudget::clamp, std::numeric_limits<double>::denorm_min(), 0.1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.clamp(c.in), c.out) << c.in;
}

TEST(Budget, Json) {
    auto spend = SpendBudget::make(2);
    // The exact text fixes sorted keys, doubles written with a decimal point, and no member for
    // the unset time.
    EXPECT_EQ(toJsonText(spend, DateChannel::store), R"({"carried":0.0,"limit":2.0,"spent":0.0,"step":2.0})");
    spend.reachedAt = Date{1000};
    EXPECT_EQ(fromJson<SpendBudget>(toJson(spend, DateChannel::wire), DateChannel::wire), spend);
    EXPECT_THROW(fromJsonText<SpendBudget>(R"({"limit":2,"step":2,"spent":0})", DateChannel::wire),
                 DecodeError);

    auto output = OutputBudget::make(5);
    output.answer = 1000;
    EXPECT_EQ(fromJson<OutputBudget>(toJson(output, DateChannel::store), DateChannel::store), output);
    // Tokens are whole numbers, so a fractional answer is refused instead of rounded.
    EXPECT_THROW(fromJsonText<OutputBudget>(R"({"answers":5,"step":5,"answer":1.5,"used":0,"carried":0})",
                                            DateChannel::wire),
                 DecodeError);

    Usage usage{10, 2, 3, 13, std::nullopt};
    EXPECT_EQ(toJsonText(usage, DateChannel::wire),
              R"({"cachedInputTokens":2,"inputTokens":10,"outputTokens":3,"totalTokens":13})");
    EXPECT_EQ(
        fromJsonText<Usage>(
            R"({"cachedInputTokens":2,"inputTokens":10,"outputTokens":3,"totalTokens":13,"contextWindow":null})",
            DateChannel::wire),
        usage);
    // JSON has no way to write infinity, so encoding must throw.
    EXPECT_THROW(toJson(UsageBudget{inf, 0, std::nullopt}, DateChannel::wire), EncodeError);
}

} // namespace
} // namespace fb
