// Text as the layout takes it: each line isolated when the text carries a bidirectional control, so an
// override reorders its own line only; break places in runs too long to wrap quickly; and positions that
// map back to the text's.
#include "FernbrightMac/Views/LaidText.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace fb {
namespace {

const QChar isolateStart(0x2068), isolateEnd(0x2069), breakPlace(0x200B), lineBreak(QChar::LineSeparator);

TEST(LaidText, LinesAreIsolatedOnlyWhereABidirectionalControlIs) {
    struct Case {
        const char* name;
        QString text, laid;
    };
    const Case cases[] = {
        {"plain", "ab\ncd", QString("ab") + lineBreak + "cd"},
        {"carriage return", "a\r\nb", QString("a") + breakPlace + lineBreak + "b"},
        {"override", QString("e\u202Ex\ny"),
         QString(isolateStart) + "e\u202Ex" + isolateEnd + lineBreak + isolateStart + "y" + isolateEnd},
        {"isolate", QString("\u2066a"), QString(isolateStart) + "\u2066a" + isolateEnd},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const LaidText laid(c.text);
        EXPECT_EQ(laid.text(), c.laid) << c.name;
        for (int at = 0; at <= c.text.size(); ++at) {
            EXPECT_EQ(laid.fromLayout(laid.toLayout(at)), at) << c.name << " at " << at;
            if (at < c.text.size() && c.text[at] != u'\r' && c.text[at] != u'\n') {
                EXPECT_EQ(laid.text()[laid.toLayout(at)], c.text[at]) << c.name << " at " << at;
            }
        }
        for (int at = 0; at <= laid.text().size(); ++at) {
            const int back = laid.fromLayout(at);
            EXPECT_TRUE(back >= 0 && back <= c.text.size()) << c.name << " layout " << at;
        }
    }
}

TEST(LaidText, ALongRunWithoutABreakGetsBreakPlaces) {
    const int run = LaidText::longestRun;
    const QString dump(3 * run + 5, 'f');
    const LaidText laid(dump);
    EXPECT_EQ(laid.text().count(breakPlace), 3);
    EXPECT_EQ(laid.text().indexOf(breakPlace), run);
    EXPECT_EQ(laid.fromLayout(laid.text().size()), dump.size());
    // Spaces are break places already; a surrogate pair or a mark is never split.
    const QString words = QString(run, 'a') + " " + QString(run, 'b');
    EXPECT_EQ(LaidText(words).text(), words);
    const QString marks = QString(run, 'a') + QString("\u0301\u0301") + QString("\U0001F600");
    EXPECT_EQ(LaidText(marks).text(), QString(run, 'a') + "\u0301\u0301" + breakPlace + "\U0001F600");
}

QImage drawnPlain(const QString& text) {
    StyledText styled;
    styled.setPlain(text, Theme::shared().font(13), Ink::primary);
    styled.resize(300, styled.heightForWidth(300));
    return styled.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(LaidText, AnOverrideDoesNotReorderTheLinesAfterIt) {
    Theme::shared().install();
    // The override's own line is its own business; the next line reads as written.
    const QImage plain = drawnPlain("x\nsecond line");
    const QImage attacked = drawnPlain("x\u202E\nsecond line");
    ASSERT_EQ(plain.size(), attacked.size());
    EXPECT_EQ(plain, attacked);
}

} // namespace
} // namespace fb
