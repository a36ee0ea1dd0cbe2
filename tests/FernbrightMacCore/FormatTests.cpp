/*
 * Checks how durations, ages, countdowns, dates and agent text become display strings. The fixture
 * builds a localizer over a small catalog that holds only the unit texts, so the expected strings
 * depend on the table below and on the platform's date formats. Tests that cover several languages
 * switch the localizer before each case. The last two tests need no localizer: they turn Markdown
 * into plain blocks and styled runs.
 */
#include "FernbrightMac/Core/Format.hpp"

#include "MemoryStore.hpp"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <memory>

namespace fb {
namespace {

// Section 0 holds the unit texts in groups of three lines, English, Japanese, Korean, with a blank
// line between groups; the English line is the key. The other sections get a filler so that the
// catalog has its full number of sections. The views point into string literals, which outlive the
// catalog.
std::vector<std::string_view> units() {
    std::vector<std::string_view> all(Catalog::sectionCount, "// empty");
    all[0] = "%@s\n%@秒\n%@초\n\n%@m\n%@分\n%@분\n\n%@h\n%@時間\n%@시간\n\n%@d\n%@日\n%@일\n\n"
             "%@ ms\n%@ ms\n%@ms\n\n%@ s\n%@ 秒\n%@초\n\n%@m %@s\n%@分%@秒\n%@분 %@초";
    return all;
}

// Members are built in the order declared, so the store and catalog must stay above the localizer
// that takes them. Each test gets a new fixture, so a language set in one does not reach the next.
struct FormatTest : testing::Test {
    MemoryStore store;
    Catalog catalog{units()};
    Localizer localizer{store, catalog};
};

TEST_F(FormatTest, DurationsAndAgesAtEveryBoundary) {
    struct Case {
        AppLanguage language;
        std::int64_t ms;
        std::string duration;
        double seconds;
        std::string span;
    };
    using enum AppLanguage;
    // Durations switch unit on the raw milliseconds, before rounding: 59999 is still under a
    // minute and prints as "60.0 s". Minutes have no hour above them, so an hour is "60m 0s".
    // Spans drop the fraction instead, so 59.9 stays "59s" and 86399.9 stays "23h".
    const Case cases[] = {
        {english, -5, "-5 ms", -3, "0s"},           {english, 999, "999 ms", 59.9, "59s"},
        {english, 1000, "1.0 s", 60, "1m"},         {english, 59999, "60.0 s", 3599, "59m"},
        {english, 60000, "1m 0s", 3600, "1h"},      {english, 61500, "1m 1s", 86399.9, "23h"},
        {english, 3600000, "60m 0s", 86400, "1d"},  {japanese, 250, "250 ms", 59, "59秒"},
        {japanese, 1500, "1.5 秒", 61, "1分"},      {japanese, 125000, "2分5秒", 7200, "2時間"},
        {korean, 250, "250ms", 3 * 86400, "3일"},   {korean, 1500, "1.5초", 60, "1분"},
        {korean, 125000, "2분 5초", 3600, "1시간"},
    };
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        EXPECT_EQ(Format::duration(c.ms, localizer), c.duration) << c.ms;
        EXPECT_EQ(Format::span(c.seconds, localizer), c.span) << c.seconds;
    }
}

TEST_F(FormatTest, CountdownsNeverGoBelowZero) {
    Date now = Date::fromUnixSeconds(1'700'000'000);
    struct Case {
        double left;
        std::string text;
    };
    // Part seconds are dropped: 125.7 left is 125 whole seconds, 2 minutes and 5. Minutes run past
    // 59 without an hour field.
    const Case cases[] = {{-30, "0:00"}, {59, "0:59"}, {59.9, "0:59"}, {125.7, "2:05"}, {3600, "60:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(Format::countdown(now.adding(c.left), now), c.text) << c.left;
}

TEST_F(FormatTest, ClockShowsTheTimeTodayAndTheDayOtherwise) {
    // Noon of a day in the local zone: an hour earlier is today, a day earlier is not.
    Date now = Date::fromUnixSeconds(1'765'713'600); // 2025-12-14
    Date earlier = now.adding(-60);
    Date yesterday = now.adding(-86400);
    struct Case {
        AppLanguage language;
        std::string dayMark;
    };
    // The month mark stands for a date and the colon for a time, so each form is recognised by
    // what it has and what it lacks, without fixing the exact text.
    const Case cases[] = {{AppLanguage::japanese, "月"}, {AppLanguage::korean, "월"}};
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        auto today = Format::clock(earlier, now, localizer);
        auto before = Format::clock(yesterday, now, localizer);
        EXPECT_NE(today.find(':'), std::string::npos) << today;
        EXPECT_EQ(today.find(c.dayMark), std::string::npos) << today;
        EXPECT_NE(before.find(c.dayMark), std::string::npos) << before;
        EXPECT_EQ(before.find(':'), std::string::npos) << before;
        auto precise = Format::precise(yesterday, localizer);
        EXPECT_EQ(std::count(precise.begin(), precise.end(), ':'), 2) << precise;
    }
}

TEST_F(FormatTest, MomentIsTheAbbreviatedDateAndTheTimeWithSeconds) {
    // The process's zone, pinned to UTC for this test and put back after it.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    // ICU's adoptDefault takes ownership of the zone it is given, so the new one is passed as a
    // bare pointer.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8("UTC")));
    Date date = Date::fromUnixSeconds(1'765'713'607); // 2025-12-14 12:00:07 UTC
    struct Case {
        AppLanguage language;
        std::string moment, shortTime;
    };
    const Case cases[] = {{AppLanguage::japanese, "2025/12/14 12:00:07", "12:00"},
                          {AppLanguage::korean, "2025. 12. 14. \uC624\uD6C4 12:00:07", "\uC624\uD6C4 12:00"}};
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        EXPECT_EQ(Format::moment(date, localizer), c.moment);
        EXPECT_EQ(Format::shortTime(date, localizer), c.shortTime);
    }
    // Ownership of the earlier zone goes back to ICU here. The checks above are EXPECT, not
    // ASSERT, because a failed ASSERT would return before this line and leave later tests in UTC.
    icu::TimeZone::adoptDefault(zone.release());
}

TEST_F(FormatTest, PlainBlocksKeepLinesInPlace) {
    struct Case {
        std::string_view in, out;
    };
    // A heading needs one to six marks and a space, and becomes bold unless its text already holds
    // bold. A bullet keeps its indent and also needs the space, so "-item" and "*bold*" stay.
    // Blank lines survive, so line positions still match the source.
    const Case cases[] = {
        {"## Plan", "**Plan**"},
        {"   ### Next steps  \t", "**Next steps**"},
        {"# **Done** now", "**Done** now"},
        {"#Plan", "#Plan"},
        {"####### Seven", "####### Seven"},
        {"  * item", "  • item"},
        {"- item\n-item\n*bold*", "• item\n-item\n*bold*"},
        {"\tpre # x", "\tpre # x"},
        {"a\n\n\nb\n", "a\n\n\nb\n"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format::plainBlocks(c.in), c.out) << c.in;
}

TEST_F(FormatTest, MarkdownReadsInlineSyntaxOnly) {
    using Runs = std::vector<StyledRun>;
    struct Case {
        std::string_view in;
        Runs out;
    };
    // Fields not named keep their defaults, so comparing runs also proves that no other style or
    // link was set.
    auto plain = [](std::string t) { return StyledRun{.text = std::move(t)}; };
    auto strong = [](std::string t) { return StyledRun{.text = std::move(t), .strong = true}; };
    auto em = [](std::string t) { return StyledRun{.text = std::move(t), .emphasis = true}; };
    auto code = [](std::string t) { return StyledRun{.text = std::move(t), .code = true}; };
    // Markers without a partner stay as text, as do underscores inside words and asterisks between
    // spaces. Code wins over emphasis, so "a*b*c" stays whole between backticks. A link keeps its
    // address and loses its title.
    const Case cases[] = {
        {"# Heading\n- item", {plain("# Heading\n- item")}},
        {"a **bold** word", {plain("a "), strong("bold"), plain(" word")}},
        {"*em* and _em_", {em("em"), plain(" and "), em("em")}},
        {"***both***", {StyledRun{.text = "both", .strong = true, .emphasis = true}}},
        {"use `a*b*c` here", {plain("use "), code("a*b*c"), plain(" here")}},
        {"``x ` y``", {code("x ` y")}},
        {"see [the docs](https://example.org/a_b \"t\")",
         {plain("see "), StyledRun{.text = "the docs", .link = "https://example.org/a_b"}}},
        {"[not a link] (x)", {plain("[not a link] (x)")}},
        {"snake_case_name and 2 * 3 * 4", {plain("snake_case_name and 2 * 3 * 4")}},
        {"\\*literal\\* `open", {plain("*literal* `open")}},
        {"**unclosed", {plain("**unclosed")}},
        {"  spaced\n\n  lines  ", {plain("  spaced\n\n  lines  ")}},
        {"<img src=x>", {plain("<img src=x>")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format::markdown(c.in), c.out) << c.in;
}

} // namespace
} // namespace fb
