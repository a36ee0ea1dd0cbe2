/*
 * Guards the translation catalog from two sides. The raw section texts are parsed with repeats
 * kept, to check counts, placeholders, repeated keys and wording; the shared built catalog, looked
 * up by English text, is checked for its totals, fixed translations and finished sentences.
 * placeholders() reduces a text to the order of its values, so a translation can be compared with
 * its key without regard to the words. The totals are exact and depend on each other, so adding or
 * removing an entry means changing several of them together.
 */
#include "FernbrightMac/Core/Catalog.hpp"
#include "FernbrightMac/Core/CatalogTexts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

// The catalog compiled into the app: its size, its placeholders, its repeated keys and the translations
// that are fixed word for word.

namespace fb {
namespace {

/// Each placeholder of a text in order: 0 for "%@", N for "%N$@".
std::vector<int> placeholders(std::string_view text) {
    std::vector<int> found;
    // Comparing i + 1 with the size leaves out the last character, which cannot begin a
    // placeholder, and also copes with an empty text, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == '@') {
            found.push_back(0);
            ++i;
            continue;
        }
        // For "%2$@" the scan starts at the 2 and stops at the dollar sign.
        std::size_t end = i + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // At least one digit and then "$@" are required. A plain percent sign, like the second one
        // in "%@% of", fails this test and is passed over without being counted.
        if (end > i + 1 && end + 1 < text.size() && text[end] == '$' && text[end + 1] == '@') {
            found.push_back(std::stoi(std::string(text.substr(i + 1, end - i - 1))));
            // Moves to the closing @, and the loop's own step then goes past it, so no part of the
            // placeholder is read twice.
            i = end + 1;
        }
    }
    return found;
}

/// Groups of consecutive content lines, whatever their size, as the parser delimits blocks.
std::size_t blockCount(std::string_view text) {
    std::size_t blocks = 0;
    bool inBlock = false;
    while (!text.empty()) {
        // The last line may lack a line break; find() then returns npos, and the minimum makes the
        // line run to the end of the text.
        auto end = std::min(text.find('\n'), text.size());
        auto line = text.substr(0, end);
        // Removes the line together with its break. The limit matters on a last line without one,
        // where end + 1 would exceed the size and remove_prefix would be undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
        // A line of spaces or tabs ends a block just as an empty one does.
        bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
        // A comment line neither opens nor closes a block, so content, a comment and more content
        // without a blank line between them count as one block.
        if (blank)
            inBlock = false;
        else if (!line.starts_with("//") && !inBlock) {
            inBlock = true;
            ++blocks;
        }
    }
    return blocks;
}

// Parses each section separately and keeps repeated keys, which the built catalog, holding one
// translation per key, could no longer show. The list is returned by value, and a range-for over
// the call keeps it alive for the loop.
std::vector<std::vector<Catalog::Entry>> sections() {
    std::vector<std::vector<Catalog::Entry>> all;
    for (auto text : catalogTexts())
        all.push_back(Catalog::entries(text));
    return all;
}

TEST(CatalogContents, SectionsHoldTheirEntriesInWellFormedBlocks) {
    // Section 11 ends with the sentences of the Linux layer; a new sentence raises the totals below.
    const std::vector<std::size_t> expected = {72, 56, 74, 132, 86, 78, 96, 32, 94, 42, 530, 22, 3};
    auto texts = catalogTexts();
    // Stops the test on a different number of sections, because the loop uses one index for both
    // lists.
    ASSERT_EQ(texts.size(), expected.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto count = Catalog::entries(texts[i]).size();
        EXPECT_EQ(count, expected[i]) << "section " << i + 1;
        // The blocks are counted without the parser, so a block that it dropped or split would
        // make the two numbers differ.
        EXPECT_EQ(blockCount(texts[i]), count) << "section " << i + 1;
        // blockCount() treats only spaces and tabs as blank, so a carriage return would turn an
        // empty line into content and join two blocks.
        EXPECT_EQ(texts[i].find('\r'), std::string_view::npos) << "section " << i + 1;
        // The index starts at 0, so this covers sections 1 to 11; the last two need not open with
        // a comment.
        if (i < 11) {
            EXPECT_TRUE(texts[i].starts_with("//")) << "section " << i + 1;
        }
        total += count;
    }
    EXPECT_EQ(total, 1317u);
}

TEST(CatalogContents, DistinctKeysAndPatterns) {
    const auto& built = Catalog::shared().built();
    // The 1317 entries of all sections less the 133 repeats counted below leave 1184 distinct
    // keys. Each key has both translations, so the two languages have the same size.
    EXPECT_EQ(built.japanese.size(), 1184u);
    EXPECT_EQ(built.korean.size(), 1184u);
    EXPECT_EQ(built.patterns.size(), 404u);
    EXPECT_EQ(built.step.patterns.size(), 14u);
    EXPECT_EQ(built.member.patterns.size(), 3u);
}

TEST(CatalogContents, EveryTranslationHasItsKeysPlaceholders) {
    for (const auto& section : sections()) {
        for (const auto& entry : section) {
            auto inKey = placeholders(entry.en);
            // English keys use only the unnumbered form, because a number in a translation refers
            // to a value's place in the key. A key without placeholders passes as 0 = 0.
            ASSERT_EQ(std::count(inKey.begin(), inKey.end(), 0), std::ptrdiff_t(inKey.size())) << entry.en;
            // Holds the Japanese order first and the Korean second, following the loop below.
            std::vector<int> orders[2];
            int side = 0;
            for (const auto* text : {&entry.ja, &entry.ko}) {
                auto found = placeholders(*text);
                EXPECT_EQ(found.size(), inKey.size()) << entry.en << " -> " << *text;
                // The first placeholder settles the style, and the rest must follow it. A mixed
                // "%1$@ %@" gives {1, 0}, which sorts to {0, 1} and fails, since the first number
                // must be 1.
                bool positional = !found.empty() && found.front() != 0;
                if (positional) {
                    // Sorted as a copy, since the reading order is still needed below. The numbers
                    // must be exactly 1 to n: {2, 1, 3} becomes {1, 2, 3} and passes, while {1, 1}
                    // fails at the second place, where a value would be shown twice and another
                    // lost.
                    auto sorted = found;
                    std::sort(sorted.begin(), sorted.end());
                    for (std::size_t i = 0; i < sorted.size(); ++i)
                        EXPECT_EQ(sorted[i], int(i + 1)) << entry.en << " -> " << *text;
                } else {
                    EXPECT_EQ(std::count(found.begin(), found.end(), 0), std::ptrdiff_t(found.size()))
                        << *text;
                }
                orders[side++] = found;
            }
            // The orders are compared only if both languages use numbers; one may reorder the
            // values while the other keeps the plain form.
            bool bothPositional =
                !orders[0].empty() && !orders[1].empty() && orders[0].front() != 0 && orders[1].front() != 0;
            if (bothPositional) {
                EXPECT_EQ(orders[0], orders[1])
                    << "Japanese and Korean take the values in another order: " << entry.en;
            }
        }
    }
}

TEST(CatalogContents, NoTextSendsALinuxUserToAPlaceOfTheMac) {
    // The keys stay as they are; what is shown in each language names this system's places.
    const char* places[] = {"Finder", "menu bar", "this Mac", "This Mac"};
    const std::map<std::string, std::vector<std::string>> shownWords = {
        {"English", {"Finder", "menu bar", "Mac"}},
        {"Japanese", {"Finder", "メニューバー", "Mac"}},
        {"Korean", {"Finder", "메뉴 막대", "Mac"}},
    };
    std::size_t named = 0;
    for (const auto& section : sections())
        for (const auto& entry : section) {
            // The search respects case, hence both spellings of "this Mac". A key that says "the
            // Mac", meaning the other machine, is not selected, and its translations may keep the
            // word.
            if (std::none_of(std::begin(places), std::end(places),
                             [&](const char* place) { return entry.en.find(place) != std::string::npos; }))
                continue;
            ++named;
            // Points at the entry's own strings, which live as long as the loop over the sections.
            // For English it is the replacement text and not the key that is searched.
            const std::map<std::string, const std::string*> shown = {
                {"English", &entry.shown}, {"Japanese", &entry.ja}, {"Korean", &entry.ko}};
            // An empty replacement would pass every word search below, so it is ruled out first.
            EXPECT_FALSE(entry.shown.empty()) << entry.en;
            for (const auto& [language, text] : shown)
                for (const auto& word : shownWords.at(language))
                    EXPECT_EQ(text->find(word), std::string::npos) << language << ": " << *text;
        }
    // Without this count the test would also pass if no key matched at all.
    EXPECT_EQ(named, 19u);
}

TEST(CatalogContents, RepeatedKeysCarryTheSameTranslations) {
    std::map<std::string, Catalog::Entry> first;
    std::size_t repeats = 0;
    for (const auto& section : sections()) {
        for (const auto& entry : section) {
            // emplace() leaves an existing entry untouched and returns its position, so each later
            // repeat is compared with the first occurrence.
            auto [at, added] = first.emplace(entry.en, entry);
            if (added) continue;
            ++repeats;
            EXPECT_EQ(at->second, entry) << entry.en;
        }
    }
    // Counts every occurrence after the first, so a key that stands in three places adds 2.
    EXPECT_EQ(repeats, 133u);
}

TEST(CatalogContents, FixedTranslationsStandWordForWord) {
    struct Fixed {
        const char* en;
        const char* ja;
        const char* ko; // null: only the Japanese is fixed
    };
    // A numbered placeholder names a value by its place in the English key. In "%@ took over from
    // %@ at its budget" both translations open with %2$@, the one whose budget ran out, and only
    // then name the one that took over.
    const Fixed fixed[] = {
        {"%@s", "%@秒", "%@초"},
        {"%@m", "%@分", "%@분"},
        {"%@h", "%@時間", "%@시간"},
        {"%@d", "%@日", "%@일"},
        {"%@ ms", "%@ ms", "%@ms"},
        {"%@ s", "%@ 秒", "%@초"},
        {"%@m %@s", "%@分%@秒", "%@분 %@초"},
        {"%@ on %@", "%1$@（%2$@）", "%1$@(%2$@)"},
        {"%@. %@", "%@。%@", "%@. %@"},
        {"%@ of %@", "%@ / %@", "%@ / %@"},
        {"e.g. %@", "例：%@", "예: %@"},
        {"%@ took over from %@ at its budget", "%2$@ が予算に達したため %1$@ が引き継ぎました",
         "%2$@이(가) 예산에 도달해 %1$@이(가) 넘겨받았습니다"},
        {"iCloud could not be reached: %@", "iCloud に接続できませんでした：%@",
         "iCloud에 연결할 수 없습니다: %@"},
        {"Sign in to iCloud to reach the Mac away from its network.",
         "Mac と別のネットワークから接続するには、iCloud にサインインしてください。",
         "Mac과 다른 네트워크에서 연결하려면 iCloud에 로그인하세요."},
        {"iCloud is restricted on this device.", "このデバイスでは iCloud が制限されています。",
         "이 기기에서는 iCloud가 제한되어 있습니다."},
        {"iCloud is not available right now. Try again in a moment.",
         "iCloud は現在利用できません。しばらくしてからもう一度お試しください。",
         "지금은 iCloud를 사용할 수 없습니다. 잠시 후 다시 시도하세요."},
        {"iCloud is not available on this device.", "このデバイスでは iCloud を利用できません。",
         "이 기기에서는 iCloud를 사용할 수 없습니다."},
        {"iCloud could not be prepared: %@", "iCloud を準備できませんでした：%@",
         "iCloud를 준비하지 못했습니다: %@"},
        {"iCloud could not reach this account's encryption keys on this device. Check that iCloud Keychain "
         "is on.",
         "このデバイスでは、iCloud がこのアカウントの暗号鍵にアクセスできませんでした。iCloud "
         "キーチェーンがオンになっているか確認してください。",
         "이 기기에서 iCloud가 이 계정의 암호화 키에 접근하지 못했습니다. iCloud 키체인이 켜져 있는지 "
         "확인하세요."},
        {"A letter could not be left in iCloud: %@", "iCloud にメッセージを置けませんでした：%@",
         "iCloud에 메시지를 남기지 못했습니다: %@"},
        {"iCloud lost the link's storage. Try again.",
         "iCloud で接続用のストレージが失われました。もう一度お試しください。",
         "iCloud에서 연결용 저장 공간이 사라졌습니다. 다시 시도하세요."},
        {"iCloud could not be read: %@", "iCloud を読み込めませんでした：%@", "iCloud를 읽지 못했습니다: %@"},
        {"iCloud did not answer in time.", "iCloud が時間内に応答しませんでした。",
         "iCloud가 제때 응답하지 않았습니다."},
        {"iCloud did not answer.", "iCloud が応答しませんでした。", "iCloud가 응답하지 않았습니다."},
        {"Connect to %@", "%@ に接続", "%@에 연결"},
        {"Reach outside the worktree: %@", "ワークツリーの外へのアクセス：%@", "워크트리 밖에 접근: %@"},
        {"Run a command", "コマンドを実行", "명령 실행"},
        {"Send input to a running command", "実行中のコマンドに入力を送信", "실행 중인 명령에 입력 보내기"},
        {"Grant extra permissions for this turn", "このターンで追加の権限を付与", "이번 턴에 추가 권한 부여"},
        {"Edit 1 file", "1 ファイルを編集", "파일 1개 편집"},
        {"Edit %@ files", "%@ ファイルを編集", "파일 %@개 편집"},
        {"Edit %@", "%@ を編集", "%@ 편집"},
        {"Write %@", "%@ に書き込む", "%@ 쓰기"},
        {"Read %@", "%@ を読み込む", "%@ 읽기"},
        {"List %@", "%@ を一覧表示", "%@ 목록 보기"},
        {"Fetch %@", "%@ を取得", "%@ 가져오기"},
        {"Web search · %@", "Web 検索 · %@", "웹 검색 · %@"},
        {"Ask · %@", "質問 · %@", "질문 · %@"},
        {"Update the plan", "計画を更新", "계획 업데이트"},
        {"Enter plan mode", "プランモードに入る", "계획 모드 시작"},
        {"Leave plan mode", "プランモードを終了", "계획 모드 종료"},
        {"Leave plan mode and start making changes", "プランモードを終了して変更を開始",
         "계획 모드를 종료하고 변경 시작"},
        {"Running now:\n%@", "実行中のコマンド：\n%@", "실행 중인 명령:\n%@"},
        {"Agent · %@", "エージェント · %@", "에이전트 · %@"},
        {"Skill · %@", "スキル · %@", "스킬 · %@"},
        {"%@ · Foreman", "%@ · フォアマン", "%@ · 포어맨"},
        {"%@ · Miner %@", "%@ · マイナー %@", "%@ · 마이너 %@"},
        {"%@ · Miner %@ · round %@", "%@ · マイナー %@ · ラウンド %@", "%@ · 마이너 %@ · 라운드 %@"},
        {"%@ of %@ used", "%2$@ のうち %1$@ を使用", nullptr},
        {"%@'s %@ allowance was %@% used at %@. At about %@%, %@ (%@) takes over.",
         "%1$@ の%2$@の利用枠は %4$@ の時点で %3$@% 使用済みでした。約 %5$@% "
         "に達すると、%6$@（%7$@）が引き継ぎます。",
         nullptr},
    };
    const auto& built = Catalog::shared().built();
    for (const auto& f : fixed) {
        // Stops with the missing key in the message; at() on the next line would throw instead.
        ASSERT_TRUE(built.japanese.contains(f.en)) << f.en;
        EXPECT_EQ(built.japanese.at(f.en), f.ja) << f.en;
        // Comparing with a null pointer is avoided by skipping the Korean side where only the
        // Japanese is fixed.
        if (f.ko) {
            EXPECT_EQ(built.korean.at(f.en), f.ko) << f.en;
        }
    }
}

TEST(CatalogContents, ReorderedKeysTakeTheirValuesInTheFixedOrder) {
    struct Reordered {
        const char* en;
        // The numbers of the values in the order a reader of the translation meets them: {2, 1, 3}
        // means the second value of the English key comes first.
        std::vector<int> order;
    };
    // In the allowance sentence with seven values the order {1, 2, 4, 3, 5, 6, 7} puts the time,
    // the fourth value, before the percentage, the third. If the words of a key change, its line
    // here must change too, as keys are looked up whole.
    const Reordered reordered[] = {
        {"%@ took over from %@ at its budget", {2, 1}},
        {"%@ of “%@”, %@, in its worktree", {2, 1, 3}},
        {"from %@ at %@, when the task had used its budget", {2, 1}},
        {"from %@ at %@, when it ran out of usage", {2, 1}},
        {"Up to %@ times the longest answer %@ can give, thinking included: %@ tokens when that is %@. Then "
         "the task stops and waits for you.",
         {2, 1, 4, 3}},
        {"Up to %@ on %@. Then the task stops and waits for you.", {2, 1}},
        {"Up to %@ on %@. Then %@ carries on with %@.", {2, 1, 3, 4}},
        {"After %@ of %@'s weekly allowance, %@ (%@) takes over.", {2, 1, 3, 4}},
        {"After %@ of %@'s weekly allowance, the task stops and waits for you.", {2, 1}},
        {"%@'s %@ allowance was %@% used at %@. At about %@%, %@ (%@) takes over.", {1, 2, 4, 3, 5, 6, 7}},
        {"%@'s %@ allowance was %@% used at %@. At about %@%, the task stops and waits for you.",
         {1, 2, 4, 3, 5}},
        {"%@% of the %@ allowance used", {2, 1}},
        {"%@% of the %@ allowance used · resets %@", {2, 1, 3}},
        {"%@ of %@ used", {2, 1}},
        {"%@ of %@ output tokens used", {2, 1}},
        {"%@ reached this task's usage budget (%@ of its %@ allowance). Starting with %@ on %@ instead.",
         {1, 3, 2, 4, 5}},
        {"%@ reached this task's usage budget (%@ of its %@ allowance). Continuing with %@ on %@ in the same "
         "worktree.",
         {1, 3, 2, 4, 5}},
        {"%@ reached this task's spending budget (%@ on %@). Starting with %@ on %@ instead.",
         {1, 3, 2, 4, 5}},
        {"%@ reached this task's spending budget (%@ on %@). Continuing with %@ on %@ in the same worktree.",
         {1, 3, 2, 4, 5}},
        {"%@ reached this task's usage budget (%@ of its %@ allowance). Resume to give it another %@, or set "
         "up %@ in Settings so tasks carry on by themselves.",
         {1, 3, 2, 4, 5}},
        {"%@ reached this task's usage budget (%@ of its %@ allowance). Resume to give it another %@.",
         {1, 3, 2, 4}},
        {"%@ reached this task's spending budget (%@ on %@). Resume to give it another %@, or set a model on "
         "this Mac for the fallback in Settings so tasks carry on by themselves.",
         {1, 3, 2, 4}},
        {"%@ reached this task's spending budget (%@ on %@). Resume to give it another %@.", {1, 3, 2, 4}},
        {"%@ reached this task's output limit (%@ tokens on %@). Resume to let it write as much again.",
         {1, 3, 2}},
        {"%@ reached this task's output limit (%@× its model's longest answer on %@). Resume to let it write "
         "as much again.",
         {1, 3, 2}},
        {"%@ of %@ miner working", {2, 1}},
        {"%@ of %@ miners working", {2, 1}},
        {"%@ of %@ miner working · %@ waiting for your approval", {2, 1, 3}},
        {"%@ of %@ miners working · %@ waiting for your approval", {2, 1, 3}},
    };
    const auto& built = Catalog::shared().built();
    for (const auto& r : reordered) {
        ASSERT_TRUE(built.japanese.contains(r.en)) << r.en;
        // An unnumbered placeholder would be read as 0, so these translations must be written with
        // numbers, and Japanese and Korean must share the same order.
        EXPECT_EQ(placeholders(built.japanese.at(r.en)), r.order) << r.en;
        EXPECT_EQ(placeholders(built.korean.at(r.en)), r.order) << r.en;
    }
}

TEST(CatalogContents, TranslationsDifferFromTheEnglish) {
    // Keys made only of values, units and symbols may read the same.
    const std::set<std::string> alike = {"%@ ms", "%@. %@", "ID"};
    for (const auto& section : sections()) {
        for (const auto& entry : section) {
            if (alike.contains(entry.en)) continue;
            EXPECT_NE(entry.ja, entry.en);
            EXPECT_NE(entry.ko, entry.en);
        }
    }
}

TEST(CatalogContents, LooksUpKeysEngineSentencesAndReorderedValues) {
    const auto& catalog = Catalog::shared();
    const auto& built = catalog.built();
    // A sentence without values is found directly under its full English text.
    EXPECT_EQ(built.japanese.at("Stop All Tasks"), "すべてのタスクを停止");
    EXPECT_EQ(built.korean.at("Stop All Tasks"), "모든 작업 중지");
    // match() takes a finished English sentence, finds the pattern behind it and sets the values
    // into the translation. The value itself, here "no key", is carried over untranslated.
    EXPECT_EQ(catalog.match("R-Odez did not start: no key", AppLanguage::japanese, std::nullopt),
              "R-Odez を開始できませんでした：no key");
    EXPECT_EQ(
        catalog.match("Saved the result on fern/fix: 3 files, +10 −2.", AppLanguage::korean, std::nullopt),
        "결과를 fern/fix에 저장했습니다: 파일 3개, +10 −2.");
    // The values are 2, 5 and 1 in English order, and the translation takes them as {2, 1, 3}, so
    // the 5 comes first.
    EXPECT_EQ(catalog.match("2 of 5 miners working · 1 waiting for your approval", AppLanguage::japanese,
                            std::nullopt),
              "5 人中 2 人のマイナーが作業中 · 1 人が承認待ち");
    // fill() expects the values in the order of the English key and not in that of the
    // translation, which begins with the second one.
    EXPECT_EQ(Catalog::fill(built.korean.at("%@ took over from %@ at its budget"), {"R-Odez", "Codex"}),
              "Codex이(가) 예산에 도달해 R-Odez이(가) 넘겨받았습니다");
    // The line break inside the sentence does not prevent a match, and it is kept, as is the comma
    // in the value.
    EXPECT_EQ(catalog.match("Combining:\nfix-a, fix-b", AppLanguage::japanese, std::nullopt),
              "統合対象：\nfix-a, fix-b");
    // The added part about a mode change is translated along with the rest of the sentence, with
    // its own count carried over.
    EXPECT_EQ(catalog.match("Saved the result on fern/fix: 2 files, +10 −2, 1 mode change.",
                            AppLanguage::japanese, std::nullopt),
              "結果を fern/fix に保存しました：2 ファイル、+10 −2、モード変更 1 件。");
    // One minute has a key of its own beside the plural pattern.
    const std::string oneMinute = "Expired after 1 minute, so it was treated as not approved.";
    // This sentence contains no placeholder and is looked up as a key, so its wording, including
    // the 1, must match exactly.
    EXPECT_EQ(built.japanese.at(oneMinute),
              "1 分で期限切れになったため、承認されなかったものとして扱われました。");
    EXPECT_EQ(built.korean.at(oneMinute), "1분 후 만료되어 승인되지 않은 것으로 처리되었습니다.");
}

} // namespace
} // namespace fb
