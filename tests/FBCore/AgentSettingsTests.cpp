/*
 * Pins down how allow-list hosts are normalised and matched, how settings, limits and statuses
 * pass through JSON, and how a usage limit ages and turns into text. Most checks are measured from
 * one fixed moment and a given calendar style, so the expected times do not depend on the machine.
 * The limits built by reachedAt also feed the status tests, where a limit competes with problems
 * and notices for the word shown.
 */
#include "FBCore/AgentSettings.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const unicode::CalendarStyle utc{"en_US", "UTC"};
const Date now = Date::fromUnixSeconds(1700000000); // Tue 2023-11-14 22:13:20 UTC
// The UTF-8 bytes of U+202F, the narrow no-break space that stands before AM and PM in the
// expected texts.
const std::string narrowSpace = "\xE2\x80\xAF";

TEST(AgentConfig, HostNormalisesAllowListEntries) {
    struct Case {
        std::string entry;
        // Empty where the entry is refused: nothing is left of it, it holds a blank, an inner star
        // or a letter outside ASCII, or it is longer than 253 characters.
        std::optional<std::string> host;
    } cases[] = {
        {"  HTTPS://user:pw@Host-1:8443/path?q=1 \n", "host-1"},
        {"*.example.test", "example.test"},
        {"example.test.", "example.test"},
        {"[::1]:8080", "[::1]:8080"},
        {"host:8080/path", "host"},
        {"a@b@c.test", "c.test"},
        {"wss://x.test#frag", "x.test"},
        {"\xE2\x84\xAA.test", "k.test"}, // the Kelvin sign lower-cases to k
        {"exa mple.test", std::nullopt},
        {"ex*ample.test", std::nullopt},
        {"m\xC3\xBCnchen.test", std::nullopt},
        {std::string(254, 'a'), std::nullopt},
        {std::string(253, 'a'), std::string(253, 'a')},
        {"://", std::nullopt},
        {"*", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentConfig::host(c.entry), c.host) << c.entry;
}

// A listed name covers itself and names that end in a dot followed by it, whatever the case. So
// badexample.test is not covered by example.test, and an empty entry covers nothing, not even an
// empty host.
TEST(AgentConfig, CoversHostsAndTheirSubdomains) {
    struct Case {
        std::vector<std::string> list;
        std::string host;
        bool covered;
    } cases[] = {
        {{"Example.test"}, "example.test", true},
        {{"Example.test"}, "api.EXAMPLE.test", true},
        {{"example.test"}, "badexample.test", false},
        {{""}, "example.test", false},
        {{""}, "", false},
        {{}, "example.test", false},
        {{"other.test", "example.test"}, "a.b.example.test", true},
        {{"10.0.0.1"}, "10.0.0.1", true},
        {{"0.1"}, "10.0.0.1", false}, // an address has no parent domains
        {{"0.0.1"}, "10.0.0.1", false},
        {{"10.0.0.1"}, "x.10.0.0.1", false},
        {{"[::1]:8080"}, "[::1]:8080", true},
        {{"1]:8080"}, "[::1]:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentConfig::covers(c.list, c.host), c.covered) << c.host;
}

TEST(AgentConfig, ReadsEveryMemberTolerantly) {
    EXPECT_EQ(fromJsonText<AgentConfig>("{}", DateChannel::store), AgentConfig{});
    // A null counts as a missing member and the unknown x is skipped, while a value of the wrong
    // type, as below, still throws.
    AgentConfig hosts = fromJsonText<AgentConfig>(R"({"hosts":null,"model":"m","x":1})", DateChannel::store);
    EXPECT_TRUE(hosts.hosts.empty());
    EXPECT_EQ(hosts.model, "m");
    EXPECT_THROW(fromJsonText<AgentConfig>(R"({"autoAllow":"yes"})", DateChannel::store), DecodeError);

    AgentConfig config;
    config.environment = {{"K", "V"}};
    config.hosts = {"a.test"};
    config.autoAllow = true;
    Json json = toJson(config, DateChannel::wire);
    EXPECT_EQ(json.size(), 9u); // every member is written
    EXPECT_EQ(fromJson<AgentConfig>(json, DateChannel::wire), config);
}

// Builds a limit that is used up, with no percentage and no named window.
UsageLimit reachedAt(Date observed, std::optional<Date> resets = std::nullopt) {
    UsageLimit limit;
    limit.reached = true;
    limit.observedAt = observed;
    limit.resetsAt = resets;
    return limit;
}

// Without a reset time a reached limit holds for 900 seconds after it was observed: at 899 it
// still counts, at 900 it has lapsed. A reset time replaces that rule, so an observation 5000
// seconds old holds while the reset is one second ahead, and a reset due exactly now is over.
TEST(UsageLimit, ExpiryOfAReachedLimit) {
    EXPECT_TRUE(reachedAt(now.adding(-899)).isOut(now));
    EXPECT_FALSE(reachedAt(now.adding(-900)).isOut(now));
    EXPECT_TRUE(reachedAt(now.adding(-5000), now.adding(1)).isOut(now));
    EXPECT_FALSE(reachedAt(now, now).isOut(now));
    UsageLimit notReached = reachedAt(now);
    notReached.reached = false;
    EXPECT_FALSE(notReached.isOut(now));
}

// The window with the most minutes wins, 10080 over 300, wherever it stands in the list. With
// equal minutes the greater id wins, so y beats x in both orders.
TEST(UsageLimit, BudgetWindowIsTheLongest) {
    auto window = [](std::string id, std::int64_t minutes) {
        return UsageWindow{id, id, 0, std::nullopt, minutes};
    };
    struct Case {
        std::vector<UsageWindow> windows;
        std::optional<std::string> id;
    } cases[] = {
        {{window("a", 300), window("b", 10080)}, "b"},
        {{window("b", 10080), window("a", 300)}, "b"},
        {{window("x", 300), window("y", 300)}, "y"},
        {{window("y", 300), window("x", 300)}, "y"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        UsageLimit limit;
        limit.windows = c.windows;
        auto found = limit.budgetWindow();
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id);
    }
    // Equal in minutes and id, so the order in the list decides and the earlier window is
    // returned.
    UsageWindow first{"w", "first", 1, std::nullopt, 60}, second{"w", "second", 2, std::nullopt, 60};
    UsageLimit tie;
    tie.windows = {first, second};
    EXPECT_EQ(tie.budgetWindow(), first);
}

TEST(UsageLimit, ResetTextAndSummary) {
    auto percent = [](std::int64_t used, std::string window, std::optional<Date> resets) {
        UsageLimit limit;
        limit.usedPercent = used;
        limit.window = std::move(window);
        limit.resetsAt = resets;
        limit.observedAt = now;
        return limit;
    };
    // The times follow from now, Tuesday 22:13:20: 1800 seconds later is 22:43, the same day, so
    // no weekday is shown; 7200 seconds later is 00:13 on Wednesday, so the day is named. A limit
    // that has lapsed, by its reset time or by age, gives an empty text.
    struct Case {
        const char* name;
        UsageLimit limit;
        std::string summary;
    } cases[] = {
        {"percent of a named window", percent(42, "weekly", std::nullopt),
         "42% of the weekly allowance used"},
        {"unnamed window", percent(42, "", std::nullopt), "42% of the allowance used"},
        {"resets today", percent(7, "5-hour", now.adding(1800)),
         "7% of the 5-hour allowance used \xC2\xB7 resets 10:43" + narrowSpace + "PM"},
        {"resets another day", percent(7, "weekly", now.adding(3 * 86400)),
         "7% of the weekly allowance used \xC2\xB7 resets Fri 10:13" + narrowSpace + "PM"},
        {"reset time passed", percent(7, "weekly", now.adding(-1)), ""},
        {"no percent", percent(0, "weekly", std::nullopt), ""},
        {"out without reset time", reachedAt(now.adding(-10)), "Out of usage"},
        {"out until tomorrow", reachedAt(now, now.adding(7200)),
         "Out of usage until Wed 12:13" + narrowSpace + "AM"},
        {"out but reset passed", reachedAt(now.adding(-10), now.adding(-1)), ""},
        {"out but expired", reachedAt(now.adding(-900)), ""},
    };
    // The helper takes a plain number, so the percentage is removed afterwards. The index means
    // the "no percent" row and must move with it when rows are added above.
    cases[5].limit.usedPercent.reset();
    for (const auto& c : cases)
        EXPECT_EQ(c.limit.summary(now, utc), c.summary) << c.name;

    EXPECT_EQ(reachedAt(now, now).resetText(now, utc), std::nullopt);
    // The German style uses the 24-hour clock: 22:13:20 plus 60 seconds is 22:14.
    EXPECT_EQ(reachedAt(now, now.adding(60)).resetText(now, unicode::CalendarStyle{"de_DE", "UTC"}), "22:14");
    // In Tokyo now is 07:13 on Wednesday, so two hours later no midnight lies between and the
    // weekday is left out, unlike the same limit in UTC.
    EXPECT_EQ(reachedAt(now, now.adding(7200)).resetText(now, unicode::CalendarStyle{"en_US", "Asia/Tokyo"}),
              "9:13" + narrowSpace + "AM"); // the same day in Tokyo
}

TEST(UsageLimit, Json) {
    // A missing observedAt becomes the moment of decoding, so the real clock is read on both sides
    // to bracket it.
    Date before = Date::now();
    UsageLimit bare = fromJsonText<UsageLimit>(R"({"reached":true})", DateChannel::wire);
    Date after = Date::now();
    EXPECT_TRUE(bare.window.empty());
    EXPECT_TRUE(bare.windows.empty());
    EXPECT_FALSE(bare.usedPercent || bare.resetsAt);
    EXPECT_TRUE(bare.observedAt >= before && bare.observedAt <= after);
    EXPECT_TRUE(bare.isOut(after.adding(899)));
    // The limit was observed no later than after, so by then it is at least 900 seconds old.
    EXPECT_FALSE(bare.isOut(after.adding(900)));
    // The member reached is required, and the optional ones must still have the right type when
    // present.
    EXPECT_THROW(fromJsonText<UsageLimit>(R"({"window":"weekly"})", DateChannel::wire), DecodeError);
    EXPECT_THROW(fromJsonText<UsageLimit>(R"({"reached":true,"windows":{}})", DateChannel::wire),
                 DecodeError);
    EXPECT_THROW(fromJsonText<UsageLimit>(R"({"reached":true,"observedAt":"x"})", DateChannel::wire),
                 DecodeError);

    UsageLimit full = reachedAt(Date{1000.5}, Date{2000});
    full.windows = {UsageWindow{"w", "weekly", 12.5, std::nullopt, 10080}};
    Json json = toJson(full, DateChannel::store);
    // The store channel writes milliseconds since 1970, while Date counts seconds from a later
    // reference, hence the added offset.
    EXPECT_EQ(json["observedAt"], (1000.5 + Date::referenceSince1970) * 1000);
    // Unset optional members are left out rather than written as null.
    EXPECT_FALSE(json.contains("usedPercent"));
    EXPECT_FALSE(json["windows"][0].contains("resetsAt"));
    EXPECT_EQ(fromJson<UsageLimit>(json, DateChannel::store), full);
    // The length in minutes is missing here, and unlike resetsAt it has no default.
    EXPECT_THROW(fromJsonText<UsageWindow>(R"({"id":"w","name":"n","used":1})", DateChannel::wire),
                 DecodeError);
}

TEST(AgentStatus, WordAndCaption) {
    auto status = [](AgentKind kind) {
        return AgentStatus::make(kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt);
    };
    // The statuses are built by copying, so neighbours differ in one point. A problem without a
    // path reads "Not found"; adding a path makes it "Unavailable". The demo agent reads
    // "Unavailable" even without a path.
    AgentStatus missing = status(AgentKind::codex);
    missing.problem = "Codex was not found.";
    AgentStatus broken = missing;
    broken.path = "/usr/bin/codex";
    AgentStatus demo = status(AgentKind::mock);
    demo.problem = "x";
    AgentStatus out = status(AgentKind::claude);
    // While the limit holds, at 899 seconds, it hides the notice; at 900 it has lapsed and the
    // notice shows.
    out.limit = reachedAt(now.adding(-899));
    out.notice = "Check your plan.";
    AgentStatus lapsed = out;
    lapsed.limit = reachedAt(now.adding(-900));
    AgentStatus signedOut = status(AgentKind::codex);
    // This notice gets a word of its own, "Not signed in", where the other one gives "See note".
    signedOut.notice =
        "Not signed in. Run the sign-in command from Settings \xE2\x80\xBA Agents in Terminal.";
    AgentStatus emptyNotice = status(AgentKind::codex);
    emptyNotice.notice = "";
    AgentStatus counting = status(AgentKind::codex);
    // A limit that is not reached leaves the agent "Ready" and supplies just the caption.
    counting.limit = UsageLimit{false, 42, std::nullopt, "weekly", now, {}};

    struct Case {
        const char* name;
        AgentStatus status;
        std::string word, caption;
    } cases[] = {
        {"not found", missing, "Not found", ""},
        {"unavailable", broken, "Unavailable", ""},
        {"demo unavailable", demo, "Unavailable", ""},
        {"out of usage", out, "Out of usage", "Out of usage"},
        {"limit lapsed, note shows", lapsed, "See note", "Check your plan."},
        {"not signed in", signedOut, "Not signed in", signedOut.notice.value()},
        {"empty notice", emptyNotice, "Ready", ""},
        {"usage so far", counting, "Ready", "42% of the weekly allowance used"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.word(now), c.word) << c.name;
        EXPECT_EQ(c.status.caption(now, utc), c.caption) << c.name;
    }
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.id(), "codex");
}

TEST(AgentStatus, Json) {
    auto status = AgentStatus::make(AgentKind::gcode, "/bin/gcode", std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
    status.models = std::vector<std::string>{"local"};
    // Members come out in alphabetical order and unset ones are absent, so the text can be
    // compared as a whole.
    EXPECT_EQ(toJsonText(status, DateChannel::wire),
              R"({"kind":"gcode","models":["local"],"path":"/bin/gcode"})");
    EXPECT_EQ(
        fromJsonText<AgentStatus>(R"({"kind":"gcode","models":["local"],"path":"/bin/gcode","version":null})",
                                  DateChannel::wire),
        status);
    // A status without its kind is refused, while the other members may be missing.
    EXPECT_THROW(fromJsonText<AgentStatus>(R"({"path":"/bin/gcode"})", DateChannel::wire), DecodeError);
}

} // namespace
} // namespace fb
