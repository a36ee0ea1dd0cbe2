/*
 * Holds the wording of the compiled-in texts in place. The first two tests parse every catalog
 * text and look at the entries directly, so they see each copy of a repeated key and not just the
 * one that wins in the built table. The last goes through a Localizer on the shared catalog,
 * translating a sentence and then the banner sentence around it.
 */
#include "FernbrightMac/Core/Catalog.hpp"
#include "FernbrightMac/Core/CatalogTexts.hpp"
#include "FernbrightMac/Core/Localizer.hpp"

#include "MemoryStore.hpp"

#include <gtest/gtest.h>

// Entries whose wording was mended after a fluent reading, the glossary's data folder everywhere, and the
// Linux sentences that reach the banner.

namespace fb {
namespace {

TEST(CatalogWording, MendedEntriesStandWordForWordWhereverTheyAre) {
    struct Fixed {
        const char* en;
        const char* ja;
        const char* ko;
    };
    const Fixed fixed[] = {
        {"Another Fern Bright Host is already using this data directory",
         "別の Fern Bright ホストがすでにこのデータフォルダを使用しています",
         "다른 Fern Bright 호스트가 이미 이 데이터 폴더를 사용하고 있습니다"},
        {"1 agent working", "1 エージェントが作業中", "에이전트 1개 작업 중"},
        {"%@ agents working", "%@ エージェントが作業中", "에이전트 %@개 작업 중"},
        {"Ran 1 command", "1 コマンドを実行", "명령 1개 실행함"},
        {"Ran %@ commands", "%@ コマンドを実行", "명령 %@개 실행함"},
        {"You", "あなた", "사용자"},
        {"You · queued", "あなた · 待機中", "사용자 · 대기 중"},
        {"Up to %@ miners. They work at the same time, each in a worktree of its own.",
         "マイナーは最大 %@ 人です。各マイナーは専用のワークツリーで同時に作業します。",
         "마이너는 최대 %@명입니다. 각자 자기 워크트리에서 동시에 작업합니다."},
    };
    for (const auto& f : fixed) {
        // The same English may stand in several sections, and each copy must have this wording.
        // The count makes the test fail when an entry is gone or its English has changed, as the
        // loop would otherwise check nothing.
        int found = 0;
        for (auto text : catalogTexts())
            for (const auto& entry : Catalog::entries(text))
                if (entry.en == f.en) {
                    ++found;
                    EXPECT_EQ(entry.ja, f.ja) << f.en;
                    EXPECT_EQ(entry.ko, f.ko) << f.en;
                }
        EXPECT_GT(found, 0) << f.en;
    }
}

// Only the translations are held to the term. The English may still say "data directory", as the
// first entry above does.
TEST(CatalogWording, TheDataFolderIsOneTermEverywhere) {
    for (auto text : catalogTexts())
        for (const auto& entry : Catalog::entries(text)) {
            EXPECT_EQ(entry.ja.find("データディレクトリ"), std::string::npos) << entry.en;
            EXPECT_EQ(entry.ko.find("데이터 디렉터리"), std::string::npos) << entry.en;
        }
}

TEST(CatalogWording, LinuxSentencesInsideTheServiceBannerAreTranslated) {
    MemoryStore store;
    Localizer localizer(store, Catalog::shared());
    const std::string sentences[] = {
        "The background service's program is missing: there is no FernbrightHost in /opt/fern/bin.",
        "Could not write /home/ann/.config/systemd/user/local.fernbright.host.service: Permission denied",
        "systemctl exited with status 1",
        "systemctl was not found",
    };
    // The second text is the word for the background service that the translated banner must
    // contain.
    const std::pair<AppLanguage, const char*> languages[] = {
        {AppLanguage::japanese, "バックグラウンドサービス"}, {AppLanguage::korean, "백그라운드 서비스"}};
    for (const auto& [language, frame] : languages) {
        localizer.setLanguage(language);
        for (const auto& sentence : sentences) {
            // The sentence is translated first and then put into the banner as its value, so
            // either half could stay in English without the other. Hence the two checks below. The
            // second looks for the whole sentence, so a path or a program name inside it may stay
            // as it is.
            auto shown = localizer.tr(
                Loc("systemd did not enable the background service: %@", localizer.trText(sentence)));
            EXPECT_NE(shown.find(frame), std::string::npos) << shown;
            EXPECT_EQ(shown.find(sentence), std::string::npos) << "left in English: " << shown;
        }
    }
}

} // namespace
} // namespace fb
