/*
 * Checks how Localizer picks a language, looks texts up in a Catalog and remembers what it could
 * not translate. A small catalog built here and a MemoryStore take the place of the app's texts
 * and settings. Keys arrive as a Loc with its arguments, or as finished text that is matched
 * against the patterns, and a lookup can be narrowed to one place. Changing the language alters
 * later lookups, tells observers and, while persists is set, writes the store.
 */
#include "FernbrightMac/Core/Localizer.hpp"

#include "MemoryStore.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// Entries are separated by a blank line. Three lines are the key, which is also the English text,
// then Japanese and Korean; four lines put a differing English text after the key. The views point
// at string literals, so they outlive this function.
std::vector<std::string_view> sectionTexts() {
    std::vector<std::string_view> all(Catalog::sectionCount, "// empty");
    all[0] =
        "%@ queued\n%@ 件待機中\n%@개 대기 중\n\n"
        "%@ of %@ used\n%2$@ のうち %1$@ を使用\n%2$@ 중 %1$@ 사용\n\n"
        "Queued\n待機中\n대기 중\n\n"
        "Show in Finder\nShow in File Manager\nファイルマネージャーで表示\n파일 관리자에서 보기\n\n"
        "%@ is missing on this Mac.\n%@ is missing on this computer.\n%@ がこのコンピューターにありません。\n"
        "%@이(가) 이 컴퓨터에 없습니다.";
    // This section answers lookups made with Catalog::Place::step.
    all[11] = "Read %@\n%@ を読み込む\n%@ 읽기";
    return all;
}

struct LocalizerTest : testing::Test {
    MemoryStore store;
    Catalog catalog{sectionTexts()};
};

TEST_F(LocalizerTest, StartsInTheStoredLanguageOrEnglish) {
    struct Case {
        std::optional<std::string> stored;
        AppLanguage expected;
    };
    const Case cases[] = {{std::nullopt, AppLanguage::english}, {"ja", AppLanguage::japanese},
                          {"ko", AppLanguage::korean},          {"en", AppLanguage::english},
                          {"fr", AppLanguage::english},         {"JA", AppLanguage::english}};
    for (const auto& c : cases) {
        // A store for each case keeps one case's language from reaching the next, so the first
        // really starts with nothing stored.
        MemoryStore stored;
        if (c.stored) stored.strings["language"] = *c.stored;
        EXPECT_EQ(Localizer(stored, catalog).language(), c.expected) << c.stored.value_or("none");
    }
}

TEST_F(LocalizerTest, EnglishLeavesTextsAsTheyAreAndMissesNothing) {
    Localizer localizer(store, catalog);
    EXPECT_EQ(localizer.tr(Loc("%@ queued", 3)), "3 queued");
    EXPECT_EQ(localizer.trText("Anything at all"), "Anything at all");
    EXPECT_EQ(localizer.tr("Read x", Catalog::Place::step), "Read x");
    EXPECT_TRUE(localizer.missing(AppLanguage::english).empty());
    // Lookups in English must not fill the Japanese memo.
    EXPECT_EQ(catalog.memoSize(AppLanguage::japanese, std::nullopt), 0u);
}

TEST_F(LocalizerTest, EnglishShowsTheCatalogsEnglishTextWhereItDiffersFromTheKey) {
    Localizer localizer(store, catalog);
    EXPECT_EQ(localizer.tr(Loc("Show in Finder")), "Show in File Manager");
    EXPECT_EQ(localizer.trText("Show in Finder"), "Show in File Manager");
    // The finished sentence matches the pattern "%@ is missing on this Mac.", and "bwrap" is
    // carried over into the English text.
    EXPECT_EQ(localizer.trText("bwrap is missing on this Mac."), "bwrap is missing on this computer.")
        << "an engine sentence too";
    EXPECT_EQ(localizer.tr(Loc("Queued")), "Queued");
    localizer.setLanguage(AppLanguage::japanese);
    EXPECT_EQ(localizer.tr(Loc("Show in Finder")), "ファイルマネージャーで表示");
    EXPECT_EQ(localizer.trText("bwrap is missing on this Mac."), "bwrap がこのコンピューターにありません。");
    EXPECT_TRUE(localizer.missing(AppLanguage::english).empty());
}

TEST_F(LocalizerTest, LooksUpInTheChosenLanguage) {
    Localizer localizer(store, catalog);
    struct Case {
        AppLanguage language;
        std::string loc, text, step;
    };
    // "3 of 10 used" yields the arguments 3 and 10. The translations name them by position, so
    // %2$@ puts 10 first.
    const Case cases[] = {
        {AppLanguage::japanese, "3 件待機中", "10 のうち 3 を使用", "a.txt を読み込む"},
        {AppLanguage::korean, "3개 대기 중", "10 중 3 사용", "a.txt 읽기"},
    };
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        EXPECT_EQ(localizer.tr(Loc("%@ queued", 3)), c.loc);
        EXPECT_EQ(localizer.trText("3 of 10 used"), c.text);
        EXPECT_EQ(localizer.tr("Read a.txt", Catalog::Place::step), c.step);
        EXPECT_EQ(localizer.trText(""), "");
        EXPECT_EQ(localizer.tr("", Catalog::Place::step), "");
    }
    // The loop's last language is still set, so these answers are Korean.
    EXPECT_EQ(localizer.trText("Read a.txt"), "a.txt 읽기") << "step entries are general entries too";
    EXPECT_EQ(localizer.tr("Queued", Catalog::Place::step), "Queued") << "only the place's own entries";
    EXPECT_EQ(localizer.tr(Loc("Queued")), "대기 중");
}

TEST_F(LocalizerTest, RecordsMissesOncePerLanguage) {
    Localizer localizer(store, catalog);
    localizer.setLanguage(AppLanguage::japanese);
    EXPECT_EQ(localizer.tr(Loc("%@ files left", 2)), "2 files left");
    // A placeholder without an argument becomes empty text, while the miss is recorded under the
    // key with its placeholders.
    EXPECT_EQ(localizer.tr(Loc("Too %@ and %@", "few")), "Too few and ");
    EXPECT_EQ(localizer.trText("Zebra"), "Zebra");
    EXPECT_EQ(localizer.trText("Zebra"), "Zebra");
    EXPECT_EQ(localizer.trText("Éclair"), "Éclair");
    EXPECT_EQ(localizer.trText("E\u0301tude"), "E\u0301tude");
    // Texts that already hold kana, Hangul or Han characters come back unchanged but are not
    // recorded as misses, and neither is the failed lookup in the step place below.
    EXPECT_EQ(localizer.trText("カタカナ text"), "カタカナ text");
    EXPECT_EQ(localizer.trText("한글 text"), "한글 text");
    EXPECT_EQ(localizer.trText("漢字 text"), "漢字 text");
    EXPECT_EQ(localizer.tr("Queued", Catalog::Place::step), "Queued");
    // The order is that of the first misses, and Zebra is listed once although it was asked for
    // twice.
    EXPECT_EQ(localizer.missing(AppLanguage::japanese),
              (std::vector<std::string>{"%@ files left", "Too %@ and %@", "Zebra", "Éclair", "E\u0301tude"}));
    EXPECT_TRUE(localizer.missing(AppLanguage::korean).empty());
}

TEST_F(LocalizerTest, StoresChangesOnlyWhenPersisting) {
    Localizer localizer(store, catalog);
    std::vector<AppLanguage> heard;
    auto observing = localizer.observe([&](AppLanguage language) { heard.push_back(language); });
    // Choosing the language already in use is no change: nothing is stored and no observer is
    // called.
    localizer.setLanguage(AppLanguage::english);
    EXPECT_TRUE(store.strings.empty());
    EXPECT_TRUE(heard.empty());

    localizer.setLanguage(AppLanguage::korean);
    EXPECT_EQ(store.strings, (std::map<std::string, std::string>{{"language", "ko"}}))
        << "nothing but the app's own key";
    EXPECT_EQ(localizer.formatLocale(), "ko");

    // From here a change still takes effect and is still heard, but the store keeps "ko".
    localizer.persists = false;
    localizer.setLanguage(AppLanguage::japanese);
    EXPECT_EQ(store.strings["language"], "ko");
    EXPECT_EQ(localizer.language(), AppLanguage::japanese);
    EXPECT_EQ(heard, (std::vector<AppLanguage>{AppLanguage::korean, AppLanguage::japanese}));
    localizer.setLanguage(AppLanguage::english);
    EXPECT_EQ(localizer.formatLocale(), "");
}

TEST(Language, CodesAndLabels) {
    EXPECT_EQ(languageFromCode("ko"), AppLanguage::korean);
    // An unknown code gives no language at all; falling back to English is left to Localizer.
    EXPECT_EQ(languageFromCode("kr"), std::nullopt);
    EXPECT_EQ(longLabel(AppLanguage::english), "English");
    EXPECT_EQ(shortLabel(AppLanguage::english), "ENG");
    EXPECT_EQ(shortLabel(AppLanguage::japanese), "日本語");
}

} // namespace
} // namespace fb
