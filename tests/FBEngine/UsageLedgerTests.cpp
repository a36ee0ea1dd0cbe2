/*
 * Checks how the ledger divides a rise in a window's used figure among the tasks running on one
 * agent kind. A task joins with its consumption so far as its mark, and what it consumed beyond
 * the mark by the next reading weighs its share. A reading that counts then moves the marks up. A
 * task that leaves puts its unread consumption into a departed pool, which dilutes the next
 * division but gets no share. The first reading of a count only sets the baseline, so tests that
 * expect shares read once beforehand.
 */
#include "FBEngine/UsageLedger.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fb {
namespace {

const Date t0 = Date::fromUnixSeconds(1'800'000'000);
const UUID a = *UUID::parse("00000000-0000-0000-0000-00000000000A");
const UUID b = *UUID::parse("00000000-0000-0000-0000-00000000000B");
const UUID c = *UUID::parse("00000000-0000-0000-0000-00000000000C");

// The 10080 minutes are seven days. The length matters because the ledger compares it with other
// windows, and the default reset lies one day after `t0`.
UsageWindow weekly(double used, std::optional<Date> resetsAt = t0.adding(86400)) {
    return UsageWindow{"week", "weekly", used, resetsAt, 10080};
}

TEST(UsageLedgerTests, WeightCountsCachedInputATenthAndOutputFiveTimes) {
    struct Case {
        Usage usage;
        double weight;
    };
    // The first case has 1000 - 400 = 600 uncached input, 400 / 10 = 40 for the cached part and
    // 100 * 5 = 500 for output, 1140 in all.
    std::vector<Case> cases = {
        {{1000, 400, 100, 1100, std::nullopt}, 40 + 600 + 500},
        {{400, 600, 0, 0, std::nullopt}, 40}, // more cached than input: all input is cached
        {{0, 0, 10, 999'999, 200'000}, 50},   // total and context window do not count
        {{0, 0, 0, 0, std::nullopt}, 0},
    };
    for (const Case& test : cases)
        EXPECT_DOUBLE_EQ(UsageLedger::weight(test.usage), test.weight) << test.usage.inputTokens;
}

TEST(UsageLedgerTests, FirstReadingOnlySetsTheBaseline) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 0, t0);
    // There is no earlier used figure to measure a rise from, so the 5000 consumed since joining
    // is charged to no one. The mark still moves to 5000, which keeps it out of the next division.
    EXPECT_TRUE(ledger.read(weekly(10), AgentKind::codex, {{a, 5000}}).empty());
    const auto& meter = ledger.meters.at(AgentKind::codex);
    EXPECT_TRUE(meter.fresh);
    EXPECT_EQ(meter.window, "week");
    EXPECT_EQ(meter.minutes, 10080);
    EXPECT_DOUBLE_EQ(meter.used, 10);
    EXPECT_DOUBLE_EQ(meter.marks.at(a), 5000);
}

TEST(UsageLedgerTests, RiseIsSharedByConsumptionSinceTheLastReading) {
    struct Case {
        const char* name;
        double departedConsumption; // consumed by a third task that left before the reading
        double rise;
        double shareA;
        double shareB;
    };
    // Past their marks, a consumed 300 and b 100. With nobody gone, a gets 300 / 400 of the rise
    // of 2, which is 1.5. With 400 departed the pool is 800, so a gets 0.75 and b 0.25, and the
    // remaining 1.0 is charged to no task.
    std::vector<Case> cases = {
        {"no one left", 0, 2.0, 1.5, 0.5},
        {"a leaver dilutes the pool", 400, 2.0, 0.75, 0.25},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UsageLedger ledger;
        ledger.join(a, AgentKind::codex, 1000, t0);
        ledger.join(b, AgentKind::codex, 0, t0);
        ledger.join(c, AgentKind::codex, 0, t0);
        ledger.read(weekly(10), AgentKind::codex, {{a, 1000}, {b, 0}, {c, 0}});
        // Leaves between the two readings, so its consumption past the mark of 0 has not been read
        // yet.
        ledger.leave(c, AgentKind::codex, test.departedConsumption, t0);
        auto shares = ledger.read(weekly(10 + test.rise), AgentKind::codex, {{a, 1300}, {b, 100}});
        ASSERT_EQ(shares.size(), 2u);
        EXPECT_DOUBLE_EQ(shares.at(a), test.shareA);
        EXPECT_DOUBLE_EQ(shares.at(b), test.shareB);
        const auto& meter = ledger.meters.at(AgentKind::codex);
        EXPECT_DOUBLE_EQ(meter.used, 10 + test.rise);
        // The pool is emptied once a rise has been divided, or it would dilute the next one as
        // well.
        EXPECT_DOUBLE_EQ(meter.departed, 0);
        EXPECT_DOUBLE_EQ(meter.marks.at(a), 1300);
        EXPECT_DOUBLE_EQ(meter.marks.at(b), 100);
    }
}

TEST(UsageLedgerTests, RiseWithoutConsumptionIsSplitEvenly) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::claude, 50, t0);
    ledger.join(b, AgentKind::claude, 70, t0);
    ledger.read(weekly(3), AgentKind::claude, {{a, 50}, {b, 70}});
    // Both totals equal their marks, so the consumption to divide by is zero; the rise of 1 is
    // halved instead.
    auto shares = ledger.read(weekly(4), AgentKind::claude, {{a, 50}, {b, 70}});
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_DOUBLE_EQ(shares.at(a), 0.5);
    EXPECT_DOUBLE_EQ(shares.at(b), 0.5);
}

TEST(UsageLedgerTests, TaskMissingFromTheReadingKeepsItsMark) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 100, t0);
    ledger.join(b, AgentKind::codex, 0, t0);
    ledger.read(weekly(1), AgentKind::codex, {{b, 0}});
    // Only b is in the reading, so it takes the whole rise although a is still running.
    auto shares = ledger.read(weekly(2), AgentKind::codex, {{b, 10}});
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_DOUBLE_EQ(shares.at(b), 1.0);
    // Keeping 100 means a later reading that includes a can still count everything it consumed
    // since joining.
    EXPECT_DOUBLE_EQ(ledger.meters.at(AgentKind::codex).marks.at(a), 100);
}

TEST(UsageLedgerTests, TinyRisesAddUpUntilTheyCount) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 0, t0);
    ledger.read(weekly(10), AgentKind::codex, {{a, 0}});
    // The rise of 0.0000005 is too small to charge. Neither `used` nor the marks move, so the next
    // reading measures the rise from 10 and consumption from 0; moving them here would lose many
    // tiny rises one by one.
    EXPECT_TRUE(ledger.read(weekly(10.0000005), AgentKind::codex, {{a, 10}}).empty());
    EXPECT_DOUBLE_EQ(ledger.meters.at(AgentKind::codex).used, 10);
    EXPECT_DOUBLE_EQ(ledger.meters.at(AgentKind::codex).marks.at(a), 0);
    auto shares = ledger.read(weekly(11), AgentKind::codex, {{a, 20}});
    EXPECT_DOUBLE_EQ(shares.at(a), 1.0);
}

TEST(UsageLedgerTests, ChangedWindowStartsANewCount) {
    struct Case {
        const char* name;
        UsageWindow next;
        bool charges;
    };
    // The reset time may shift by up to an hour either way, the hour included, and may be absent,
    // and the count goes on. A larger shift, a lower used figure, another id or a longer window
    // starts a new count, in which this reading is only the baseline.
    std::vector<Case> cases = {
        {"same window, higher", weekly(12), true},
        {"reset moved by 30 minutes", weekly(12, t0.adding(86400 + 1800)), true},
        {"reset moved by exactly an hour", weekly(12, t0.adding(86400 - 3600)), true},
        {"reset moved by two hours", weekly(12, t0.adding(86400 + 7200)), false},
        {"reset time no longer reported", weekly(12, std::nullopt), true},
        {"used fell", weekly(9), false},
        {"another window id", UsageWindow{"month", "monthly", 12, t0.adding(86400), 10080}, false},
        {"longer window", UsageWindow{"month", "monthly", 12, t0.adding(86400), 43200}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UsageLedger ledger;
        ledger.join(a, AgentKind::codex, 0, t0);
        ledger.read(weekly(10), AgentKind::codex, {{a, 0}});
        auto shares = ledger.read(test.next, AgentKind::codex, {{a, 100}});
        EXPECT_EQ(!shares.empty(), test.charges);
        const auto& meter = ledger.meters.at(AgentKind::codex);
        // The meter takes over the reading whether or not it charged, so the next rise is measured
        // from here.
        EXPECT_EQ(meter.window, test.next.id);
        EXPECT_EQ(meter.minutes, test.next.minutes);
        EXPECT_DOUBLE_EQ(meter.used, test.next.used);
        EXPECT_EQ(meter.resetsAt, test.next.resetsAt);
        EXPECT_DOUBLE_EQ(meter.marks.at(a), 100);
    }
}

TEST(UsageLedgerTests, ShorterWindowIsIgnoredOnceALongerOneIsFollowed) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 0, t0);
    ledger.read(weekly(10), AgentKind::codex, {{a, 0}});
    UsageLedger::Meter before = ledger.meters.at(AgentKind::codex);
    // Taken for the followed window, 80 would look like a rise of 70 over the baseline of 10.
    UsageWindow fiveHours{"5h", "5-hour", 80, t0.adding(3600), 300};
    EXPECT_TRUE(ledger.read(fiveHours, AgentKind::codex, {{a, 500}}).empty());
    // The marks must stay too: moving a's to 500 would drop that consumption from the next weekly
    // division.
    EXPECT_EQ(ledger.meters.at(AgentKind::codex), before);
}

TEST(UsageLedgerTests, MetersOfAgentKindsAreApart) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 0, t0);
    ledger.join(b, AgentKind::claude, 0, t0);
    EXPECT_EQ(ledger.running(AgentKind::codex), std::set<UUID>{a});
    EXPECT_EQ(ledger.running(AgentKind::claude), std::set<UUID>{b});
    // Asking for a kind that no task joined gives an empty set instead of failing.
    EXPECT_TRUE(ledger.running(AgentKind::gcode).empty());
    ledger.read(weekly(10), AgentKind::codex, {{a, 0}});
    EXPECT_FALSE(ledger.meters.at(AgentKind::claude).fresh);
}

TEST(UsageLedgerTests, LeavingKeepsUnreadConsumptionInThePool) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 100, t0);
    ledger.join(b, AgentKind::codex, 0, t0);
    ledger.leave(a, AgentKind::codex, 40, t0); // consumption below the mark adds nothing
    // A reference, so the checks further down see what later calls do to the meter.
    const auto& meter = ledger.meters.at(AgentKind::codex);
    EXPECT_DOUBLE_EQ(meter.departed, 0);
    // One task is still running; `last` is set only when a departure leaves the meter empty.
    EXPECT_FALSE(meter.last);
    EXPECT_EQ(ledger.running(AgentKind::codex), std::set<UUID>{b});

    ledger.leave(b, AgentKind::codex, 30, t0.adding(5));
    EXPECT_DOUBLE_EQ(meter.departed, 30);
    ASSERT_TRUE(meter.last);
    EXPECT_EQ(meter.last->task, b);
    EXPECT_EQ(meter.last->at, t0.adding(5));

    // A copy this time, to compare the meter with after the two calls that must change nothing.
    UsageLedger::Meter before = meter;
    ledger.leave(c, AgentKind::codex, 999, t0);  // never joined
    ledger.leave(c, AgentKind::claude, 999, t0); // no meter at all
    EXPECT_EQ(ledger.meters.at(AgentKind::codex), before);
    EXPECT_FALSE(ledger.meters.contains(AgentKind::claude));
}

TEST(UsageLedgerTests, JoiningAnEmptyMeterStartsANewCountUnlessTheLeaverComesBackSoon) {
    struct Case {
        const char* name;
        UUID joiner;
        double after;
        bool rejoins;
    };
    // The grace is 300 seconds and includes its last second: 300 still rejoins, 301 does not.
    std::vector<Case> cases = {
        {"same task within the grace", a, 300, true},
        {"same task after the grace", a, 301, false},
        {"another task", b, 10, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UsageLedger ledger;
        ledger.join(a, AgentKind::codex, 0, t0);
        ledger.read(weekly(10), AgentKind::codex, {{a, 0}});
        ledger.leave(a, AgentKind::codex, 100, t0); // 100 consumed since the reading, unread
        // The returning task joins with the same total it left with, 100; the other one starts
        // from 0.
        ledger.join(test.joiner, AgentKind::codex, test.joiner == a ? 100 : 0, t0.adding(test.after));
        const auto& meter = ledger.meters.at(AgentKind::codex);
        EXPECT_EQ(meter.fresh, test.rejoins);
        // The unread 100 must not stay in the pool either way. For a returning task it would count
        // as someone else's: at 150, a would have 50 of 150 and get a third of the rise.
        EXPECT_DOUBLE_EQ(meter.departed, 0);
        EXPECT_FALSE(meter.last);
        auto shares = ledger.read(weekly(11), AgentKind::codex, {{test.joiner, 150}});
        if (test.rejoins) {
            // Charged for what it consumed before it left as well as after it came back.
            EXPECT_DOUBLE_EQ(meter.marks.at(a), 150);
            ASSERT_EQ(shares.size(), 1u);
            EXPECT_DOUBLE_EQ(shares.at(a), 1.0);
        } else {
            // A new count has dropped the old baseline of 10, so the reading of 11 is a first one
            // and charges nothing.
            EXPECT_TRUE(shares.empty());
        }
    }
}

TEST(UsageLedgerTests, RejoinNeedsAFreshMeter) {
    UsageLedger ledger;
    ledger.join(a, AgentKind::codex, 0, t0); // never read: not fresh
    ledger.leave(a, AgentKind::codex, 100, t0);
    // Well within the grace, but without a reading there is no baseline to go on from, so this is
    // an ordinary join with its mark at 100.
    ledger.join(a, AgentKind::codex, 100, t0.adding(1));
    const auto& meter = ledger.meters.at(AgentKind::codex);
    EXPECT_FALSE(meter.fresh);
    EXPECT_DOUBLE_EQ(meter.marks.at(a), 100);
}

} // namespace
} // namespace fb
