/*
 * Checks the translation catalog from its text form to the finished translation. Blocks of text
 * become entries, entries become a lookup table for each language plus patterns for keys with
 * placeholders, and match uses both to translate a text whose values are already filled in. The
 * parts are tested alone first, as parsing, filling, ordering patterns and cutting pieces out, and
 * then together on a small catalog built from the three constants below. The last test reads the
 * shared catalog instead, so it changes with the real texts.
 */
#include "FernbrightMac/Core/Catalog.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using Entries = std::vector<Catalog::Entry>;

// An expected entry lists the key, Japanese, Korean and then the English shown, which is empty for
// a block of three lines. In a block of four the English shown is the second line, so A B C D
// becomes A, C, D, B.
TEST(Catalog, ParsesBlocksOfThreeLinesOrFourWithTheEnglishShown) {
    struct Case {
        const char* name;
        std::string_view text;
        Entries expected;
    };
    // A block of any other length is dropped whole, and reading goes on after the next blank line.
    // Comment lines count neither as content nor as a break, but only when the slashes start the
    // line.
    const Case cases[] = {
        {"two-line block dropped, next read", "A\nB\n\nK\nJ\nH", {{"K", "J", "H", ""}}},
        {"four-line block: key, English shown, Japanese, Korean",
         "A\nB\nC\nD\n\nK\nJ\nH\n",
         {{"A", "C", "D", "B"}, {"K", "J", "H", ""}}},
        {"five-line block dropped", "A\nB\nC\nD\nE\n\nK\nJ\nH\n", {{"K", "J", "H", ""}}},
        {"comment inside a block", "// first\nK\n// between\nJ\nH\n", {{"K", "J", "H", ""}}},
        {"indented slashes are content", "K\n  // no comment\nH\n", {{"K", "  // no comment", "H", ""}}},
        {"spaces-only line ends a block",
         "A\nB\nC\n \t\u3000\nK\nJ\nH",
         {{"A", "B", "C", ""}, {"K", "J", "H", ""}}},
        {"trailing spaces kept", "Key  \nJ \nH\n", {{"Key  ", "J ", "H", ""}}},
        {"backslash n is a line break",
         "Running now:\\n%@\nJ\\nx\nH\\q\n",
         {{"Running now:\n%@", "J\nx", "H\\q", ""}}},
        {"CRLF gives no entries", "A\r\nB\r\nC\r\n\r\nK\r\nJ\r\nH\r\n", {}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Catalog::entries(c.text), c.expected) << c.name;
}

TEST(Catalog, FillsPlaceholders) {
    struct Case {
        std::string_view format;
        std::vector<std::string> values;
        std::string expected;
    };
    // A bare placeholder takes the next value and a numbered one counts from 1. A number out of
    // range, or a bare placeholder with no value left, becomes empty text. With no values at all
    // the format comes back untouched. Percent signs that belong to no placeholder stay as
    // written, so "%@% of" with 42 gives "42% of", and "%1$x" uses up no value.
    const Case cases[] = {
        {"%@% of the weekly allowance used", {"42"}, "42% of the weekly allowance used"},
        {"%2$@ のうち %1$@ を使用", {"3", "10"}, "10 のうち 3 を使用"},
        {"%0$@|%3$@|%-1$@|%99999999999999999999999$@", {"a", "b"}, "|||"},
        {"%@ and %@ and %@", {"a"}, "a and  and "},
        {"%@", {"a", "b"}, "a"},
        {"100%% sure %@", {"x"}, "100%% sure x"},
        {"%@ holds %@", {}, "%@ holds %@"},
        {"no percent", {"x"}, "no percent"},
        {"ends with %", {"x"}, "ends with %"},
        {"%x no dollar", {"x"}, "%x no dollar"},
        {"%1$x %@", {"a"}, "%1$x a"},
        {"%@'s %@ allowance is %@% used. At about %@%, %@ (%@) takes over.",
         {"A", "B", "C", "D", "E", "F"},
         "A's B allowance is C% used. At about D%, E (F) takes over."},
        {"約 %5$@% に達すると、%6$@（%7$@）",
         {"1", "2", "3", "4", "5", "6", "7"},
         "約 5% に達すると、6（7）"},
        {"%+2$@", {"a", "b"}, "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Catalog::fill(c.format, c.values), c.expected) << c.format;
}

std::vector<std::string> keysOf(const std::vector<Catalog::Pattern>& patterns) {
    std::vector<std::string> keys;
    for (const auto& pattern : patterns)
        keys.push_back(pattern.key);
    return keys;
}

// Order matters because "Edit %@" also fits a text meant for "Edit %@ files", so the longer one
// has to be tried first. "Plain key" is left out as it has no placeholder. "Edit %@" and "Read %@"
// tie at four letters and stay in the order given.
TEST(Catalog, OrdersPatternsByLiteralLengthAndDropsShortOnes) {
    auto patterns =
        Catalog::patterns({"%@s", "%@m %@s", "%@ on %@", "e.g. %@", "Edit %@", "Plain key", "Edit %@ files",
                           "Read %@", "%@ · Miner %@", "%@ · Miner %@ · round %@", "%@ の %@ 件"});
    // "%@ on %@" has two letters, "e.g. %@" two; "の件" has two letters too. Equal lengths keep input order.
    EXPECT_EQ(keysOf(patterns), (std::vector<std::string>{"%@ · Miner %@ · round %@", "Edit %@ files",
                                                          "%@ · Miner %@", "Edit %@", "Read %@"}));
}

TEST(Catalog, PiecesFallLeftmostShortest) {
    struct Case {
        std::string key, text;
        std::optional<std::vector<std::string>> expected;
    };
    // Each piece is as short as the rest of the pattern allows, and the last one runs to the end:
    // "A · Miner B · Miner 3" splits at the first " · Miner ", leaving "B · Miner 3". Pieces may
    // span lines, but one line break at the very end is not part of the piece. Brackets and stars
    // in a key are matched as plain characters.
    const Case cases[] = {
        {"Edit %@ files", "Edit 3 files", std::vector<std::string>{"3"}},
        {"Edit %@", "Edit 3 files", std::vector<std::string>{"3 files"}},
        {"%@ · Miner %@ · round %@", "Docs · Miner 2 · round 4", std::vector<std::string>{"Docs", "2", "4"}},
        {"%@ · Miner %@", "A · Miner B · Miner 3", std::vector<std::string>{"A", "B · Miner 3"}},
        {"Running now:\n%@", "Running now:\nmake -j4\nmake test",
         std::vector<std::string>{"make -j4\nmake test"}},
        {"Read %@", "Read a.txt\n", std::vector<std::string>{"a.txt"}},
        {"Read %@", "Read a.txt\n\n", std::vector<std::string>{"a.txt\n"}},
        {"Read (%@) [x]*", "Read (1) [x]*", std::vector<std::string>{"1"}},
        {"Read (%@) [x]*", "Read (1) [x]", std::nullopt},
        {"Read %@", "Reading", std::nullopt},
    };
    for (const auto& c : cases) {
        auto patterns = Catalog::patterns({c.key});
        ASSERT_EQ(patterns.size(), 1u) << c.key;
        EXPECT_EQ(Catalog::pieces(patterns[0], c.text), c.expected) << c.key << " / " << c.text;
    }
}

// Giving up looks the same to the caller as no match. The short text afterwards shows that the
// bound does not stop the same pattern from matching ordinary input.
TEST(Catalog, GivesUpOnRunawayMatches) {
    // Five lazy groups over a long text full of the literal parts but without the ending: without a
    // bound the engine would try every way to split it.
    auto patterns = Catalog::patterns({"%@ of %@ of %@ of %@ of %@ used"});
    ASSERT_EQ(patterns.size(), 1u);
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += " of x";
    EXPECT_EQ(Catalog::pieces(patterns[0], text), std::nullopt);
    EXPECT_EQ(Catalog::pieces(patterns[0], "a of b of c of d of e used"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Sections 1..11 general, 12 steps, 13 members.
std::vector<std::string_view> sections(std::string_view general, std::string_view step,
                                       std::string_view member) {
    // A section holding only a comment yields no entries, so just the three given sections count.
    // Indexes 11 and 12 are sections 12 and 13, counted from zero.
    std::vector<std::string_view> all(Catalog::sectionCount, "// empty");
    all[0] = general;
    all[11] = step;
    all[12] = member;
    return all;
}

// "Edit %@" stands here and again in the steps with other wording, and "Stopped" stands here
// twice, so the tests can tell which block wins.
constexpr std::string_view general = "// words\n"
                                     "Queued\n待機中\n대기 중\n\n"
                                     "%@ of %@ used\n%2$@ のうち %1$@ を使用\n%2$@ 중 %1$@ 사용\n\n"
                                     "Edit %@\nGENERAL %@\nGENERAL %@\n\n"
                                     "Stopped\n停止\n중지됨\n\n"
                                     "Stopped\n停止済み\n중지\n";
// The doubled backslash leaves a backslash and an n in the text, which the parser then turns into
// a line break. A real line break here would split the block.
constexpr std::string_view steps = "Edit 1 file\n1 ファイルを編集\n파일 1개 편집\n\n"
                                   "Edit %@ files\n%@ ファイルを編集\n파일 %@개 편집\n\n"
                                   "Edit %@\n%@ を編集\n%@ 편집\n\n"
                                   "Running now:\\n%@\n実行中のコマンド：\\n%@\n실행 중인 명령:\\n%@";
constexpr std::string_view members =
    "%@ · Miner %@\n%@ · マイナー %@\n%@ · 마이너 %@\n\n"
    "%@ · Miner %@ · round %@\n%@ · マイナー %@ · ラウンド %@\n%@ · 마이너 %@ · 라운드 %@";

// The one table for a language takes in every section, and a later block replaces an earlier one
// with the same key. That is why "Edit %@" has the step wording and not the GENERAL one.
TEST(Catalog, BuildsTablesAndPlaces) {
    Catalog catalog(sections(general, steps, members));
    const auto& built = catalog.built();
    EXPECT_EQ(built.japanese.at("Queued"), "待機中");
    EXPECT_EQ(built.korean.at("Running now:\n%@"), "실행 중인 명령:\n%@");
    EXPECT_EQ(built.japanese.at("Stopped"), "停止済み") << "the last block of a repeated key wins";
    EXPECT_EQ(built.japanese.at("Edit %@"), "%@ を編集");
    EXPECT_TRUE(built.table(AppLanguage::english)->empty()) << "no English text differs from its key";
    // Keys without a placeholder are kept apart from the patterns, so they can be looked up whole.
    EXPECT_EQ(built.step.keys, (std::unordered_set<std::string>{"Edit 1 file"}));
    EXPECT_EQ(keysOf(built.step.patterns),
              (std::vector<std::string>{"Running now:\n%@", "Edit %@ files", "Edit %@"}));
    EXPECT_EQ(keysOf(built.member.patterns),
              (std::vector<std::string>{"%@ · Miner %@ · round %@", "%@ · Miner %@"}));
    // Two patterns from the general section, three from the steps and two from the members make
    // seven, but "Edit %@" is in two sections and counts once.
    EXPECT_EQ(built.patterns.size(), 6u);
}

TEST(Catalog, MatchesFinishedTexts) {
    Catalog catalog(sections(general, steps, members));
    using P = Catalog::Place;
    struct Case {
        std::string text;
        AppLanguage language;
        std::optional<P> place;
        std::optional<std::string> expected;
    };
    // Whole keys go before patterns: "Edit 1 file" gets its own wording, where "Edit %@" would
    // have kept "1 file" in English. Pieces are numbered as they stand in the English key, so "3
    // of 10 used" gives 3 and 10, and the Japanese puts the second first. With a place given, only
    // that section is searched, which is why "Queued" is not found among the steps.
    const Case cases[] = {
        {"3 of 10 used", AppLanguage::japanese, std::nullopt, "10 のうち 3 を使用"},
        {"3 of 10 used", AppLanguage::korean, std::nullopt, "10 중 3 사용"},
        {"Edit 3 files", AppLanguage::japanese, P::step, "3 ファイルを編集"},
        {"Edit 1 file", AppLanguage::korean, P::step, "파일 1개 편집"},
        {"Edit src/a.cpp", AppLanguage::japanese, P::step, "src/a.cpp を編集"},
        {"Running now:\nls -la", AppLanguage::japanese, P::step, "実行中のコマンド：\nls -la"},
        {"Queued", AppLanguage::japanese, P::step, std::nullopt},
        {"Docs · Miner 2 · round 3", AppLanguage::japanese, P::member, "Docs · マイナー 2 · ラウンド 3"},
        {"A · Miner B · Miner 2", AppLanguage::korean, P::member, "A · 마이너 B · Miner 2"},
        {"Nothing like it", AppLanguage::japanese, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog.match(c.text, c.language, c.place), c.expected) << c.text;
}

// A miss is remembered like a hit, so a text that has no translation is not matched against every
// pattern again. Results are kept apart by language and place: asking twice leaves one entry, and
// the Korean steps, never asked for, stay at none.
TEST(Catalog, RemembersResultsFoundOrNot) {
    Catalog catalog(sections(general, steps, members));
    EXPECT_EQ(catalog.match("Nothing like it", AppLanguage::japanese, std::nullopt), std::nullopt);
    EXPECT_EQ(catalog.match("Nothing like it", AppLanguage::japanese, std::nullopt), std::nullopt);
    EXPECT_EQ(catalog.match("Edit 2 files", AppLanguage::japanese, Catalog::Place::step), "2 ファイルを編集");
    EXPECT_EQ(catalog.match("Edit 2 files", AppLanguage::japanese, Catalog::Place::step), "2 ファイルを編集");
    EXPECT_EQ(catalog.memoSize(AppLanguage::japanese, std::nullopt), 1u);
    EXPECT_EQ(catalog.memoSize(AppLanguage::japanese, Catalog::Place::step), 1u);
    EXPECT_EQ(catalog.memoSize(AppLanguage::korean, Catalog::Place::step), 0u);
}

// These counts follow the real texts, so adding or removing a step or member entry means changing
// them here. They also catch a section that has moved, since places are found by position.
TEST(Catalog, CompiledInSectionsHoldThePlaces) {
    const auto& built = Catalog::shared().built();
    EXPECT_EQ(built.step.patterns.size(), 14u);
    EXPECT_EQ(built.member.patterns.size(), 3u);
    EXPECT_EQ(built.step.keys.size(), 8u);
}

} // namespace
} // namespace fb
