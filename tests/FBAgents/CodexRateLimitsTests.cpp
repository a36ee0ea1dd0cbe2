/*
 * Checks how JSON usage reports are folded into one running limit. A CodexRateLimits object starts
 * from a time, and a fold merges a report, an optional reached flag and an observation time into
 * what it holds, returning the limit if something changed and nothing if not. Because that state
 * carries over, the order of folds within a test matters, and the table-driven test builds a new
 * object for each case.
 */
#include "FBAgents/CodexRateLimits.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The name uses the largest unit that suits the length: 10080 is "weekly", 20160 is "2-week", and
// 2000 is rounded down to "1-day". 90 is not a whole number of hours, so it stays in minutes.
// Zero, negative and absent lengths give an empty name.
TEST(CodexRateLimits, NamesWindowsByLength) {
    struct Case {
        std::optional<std::int64_t> minutes;
        std::string name;
    };
    for (const auto& c : std::vector<Case>{{300, "5-hour"},
                                           {10080, "weekly"},
                                           {20160, "2-week"},
                                           {4320, "3-day"},
                                           {2000, "1-day"},
                                           {1440, "1-day"},
                                           {90, "90-minute"},
                                           {60, "1-hour"},
                                           {0, ""},
                                           {-5, ""},
                                           {std::nullopt, ""}})
        EXPECT_EQ(CodexRateLimits::window(c.minutes), c.name) << c.minutes.value_or(-1);
}

// JSONLookup is built from a pointer, so callers keep the returned value in a local that lives
// through the fold.
JSONValue report(std::string_view text) {
    return JSONValue::parse(text);
}

// t1 and t2 equal the resetsAt seconds written in the reports, so the same constants serve as
// reset times and as observation times.
const Date t0 = Date::fromUnixSeconds(1000), t1 = Date::fromUnixSeconds(1700000000),
           t2 = Date::fromUnixSeconds(1700500000);

TEST(CodexRateLimits, FoldsReportsKeepingWindowsAReportLeavesOut) {
    CodexRateLimits limits(t0);
    auto first =
        report(R"({"primary": {"usedPercent": 42.5, "windowDurationMins": 300, "resetsAt": 1700000000},
                            "secondary": {"usedPercent": 10, "windowDurationMins": 10080}})");
    auto limit = limits.fold(JSONLookup(&first), std::nullopt, t1);
    ASSERT_TRUE(limit);
    EXPECT_FALSE(limit->reached);
    // The headline percentage is rounded, 42.5 to 43, while the window list checked below keeps
    // 42.5.
    EXPECT_EQ(limit->usedPercent, 43);
    EXPECT_EQ(limit->resetsAt, t1);
    EXPECT_EQ(limit->window, "5-hour");
    EXPECT_EQ(limit->observedAt, t1);
    EXPECT_EQ(limit->windows, (std::vector<UsageWindow>{{"primary", "5-hour", 42.5, t1, 300},
                                                        {"secondary", "weekly", 10, std::nullopt, 10080}}));
    // The same report again changes nothing and keeps the first observation.
    EXPECT_FALSE(limits.fold(JSONLookup(&first), std::nullopt, t2));
    EXPECT_EQ(limits.current().observedAt, t1);

    // The primary entry has a string where a number belongs, so the primary window from the first
    // report survives whole. The secondary is replaced, and its 60 now beats 42.5, which moves the
    // headline to the weekly window.
    auto second =
        report(R"({"secondary": {"usedPercent": 60, "windowDurationMins": 10080, "resetsAt": 1700500000},
                             "primary": {"usedPercent": "high"}})");
    limit = limits.fold(JSONLookup(&second), std::nullopt, t2);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->usedPercent, 60);
    EXPECT_EQ(limit->window, "weekly");
    EXPECT_EQ(limit->resetsAt, t2);
    EXPECT_EQ(limit->windows, (std::vector<UsageWindow>{{"primary", "5-hour", 42.5, t1, 300},
                                                        {"secondary", "weekly", 60, t2, 10080}}));
}

// In the first case the weekly window resets at t2, after t1, and is the one named. When no window
// is full the highest is named, 70.5 shown as 71, but its reset is withheld. With no windows the
// limit is still reached, just without details.
TEST(CodexRateLimits, AReachedLimitNamesTheFullWindowThatResetsLast) {
    struct Case {
        const char* name;
        const char* report;
        std::optional<std::int64_t> percent;
        std::optional<Date> resets;
        std::string window;
    };
    std::vector<Case> cases{
        {"both full", R"({"primary": {"usedPercent": 99.5, "windowDurationMins": 300, "resetsAt": 1700000000},
                          "secondary": {"usedPercent": 100, "windowDurationMins": 10080, "resetsAt": 1700500000}})",
         100, t2, "weekly"},
        {"full without a reset loses to one with a reset",
         R"({"primary": {"usedPercent": 100, "windowDurationMins": 300, "resetsAt": 1700000000},
             "secondary": {"usedPercent": 99, "windowDurationMins": 10080}})",
         100, t1, "5-hour"},
        {"none full: the highest, without a reset",
         R"({"primary": {"usedPercent": 70.5, "windowDurationMins": 300, "resetsAt": 1700000000},
                                                        "secondary": {"usedPercent": 12, "windowDurationMins": 10080}})",
         71, std::nullopt, "5-hour"},
        {"no windows at all", "{}", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        CodexRateLimits limits(t0);
        auto value = report(c.report);
        limits.fold(JSONLookup(&value), std::nullopt, t1);
        // The empty lookup brings no windows, so the flag alone makes the change and the windows
        // from the previous fold decide what is named.
        auto limit = limits.fold(JSONLookup(), true, t2);
        ASSERT_TRUE(limit) << c.name;
        EXPECT_TRUE(limit->reached) << c.name;
        EXPECT_EQ(limit->usedPercent, c.percent) << c.name;
        EXPECT_EQ(limit->resetsAt, c.resets) << c.name;
        EXPECT_EQ(limit->window, c.window) << c.name;
    }
}

// The rateLimitReachedType key has three states: a string sets the flag, null clears it, and a
// missing key leaves it as it was. That is why the second fold returns nothing: the window is the
// same and the flag still stands.
TEST(CodexRateLimits, TheReachedTypeSetsAndClearsTheFlag) {
    CodexRateLimits limits(t0);
    auto reached = report(
        R"({"primary": {"usedPercent": 100, "windowDurationMins": 60}, "rateLimitReachedType": "primary"})");
    EXPECT_TRUE(limits.fold(JSONLookup(&reached), std::nullopt, t1)->reached);
    auto unchanged = report(R"({"primary": {"usedPercent": 100, "windowDurationMins": 60}})");
    EXPECT_FALSE(limits.fold(JSONLookup(&unchanged), std::nullopt, t1));
    auto cleared = report(
        R"({"primary": {"usedPercent": 100, "windowDurationMins": 60}, "rateLimitReachedType": null})");
    auto limit = limits.fold(JSONLookup(&cleared), std::nullopt, t2);
    ASSERT_TRUE(limit);
    EXPECT_FALSE(limit->reached);
    EXPECT_EQ(limit->window, "1-hour");
}

} // namespace
} // namespace fb
