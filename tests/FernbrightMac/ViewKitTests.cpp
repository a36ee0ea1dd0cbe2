/*
 * Checks the small widgets and layouts that the screens are built from, by comparing size hints,
 * geometry and grabbed pixels with expected numbers. The tests share the ViewKit fixture, which
 * installs the shared Theme before each one. That Theme lasts for the whole process, so a test
 * that sets an appearance returns it to the system's at its end. Positions are read only after a
 * widget was shown and events processed, or after a layout was given its geometry directly. The
 * pulse tests replace real time with a clock that they advance themselves.
 */
#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Views/ButtonRow.hpp"
#include "FernbrightMac/Views/Card.hpp"
#include "FernbrightMac/Views/Chip.hpp"
#include "FernbrightMac/Views/CodeBlock.hpp"
#include "FernbrightMac/Views/Containers.hpp"
#include "FernbrightMac/Views/FittedText.hpp"
#include "FernbrightMac/Views/Flow.hpp"
#include "FernbrightMac/Views/Hairline.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LabeledValue.hpp"
#include "FernbrightMac/Views/LanguageSegments.hpp"
#include "FernbrightMac/Views/Mark.hpp"
#include "FernbrightMac/Views/ModelChoicesMenu.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/ReadingColumn.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/Text.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/Toggle.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "../FernbrightMacCore/MemoryStore.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

struct ViewKit : testing::Test {
    // Runs before each test on the one shared Theme, so install() has to bear being called
    // repeatedly in a process.
    void SetUp() override { Theme::shared().install(); }
};

TEST_F(ViewKit, ButtonSizes) {
    KitButton square(KitButton::Style::quiet, {}, "gearshape");
    square.setSquare(true);
    EXPECT_EQ(square.sizeHint(), QSize(32, 32));

    QString title = "A title that is much longer than the space anyone would offer a button";
    KitButton quiet(KitButton::Style::quiet, title);
    // Measured with the 13 point font and rounded up, because widget widths are whole numbers. The
    // button adds 28 to this; the tolerance of 1 below covers rounding.
    int quietText = int(std::ceil(QFontMetricsF(Theme::shared().font(13)).horizontalAdvance(title)));
    EXPECT_NEAR(quiet.sizeHint().width(), quietText + 28, 1);
    EXPECT_EQ(quiet.sizeHint().height(), 32);

    KitButton primary(KitButton::Style::primary, title);
    // The host is only 100 wide, far less than the title needs. The layout has to respect the
    // button's minimum and let it overflow instead of squeezing it.
    QWidget narrow;
    auto* row = new QHBoxLayout(&narrow);
    row->addWidget(&primary);
    narrow.resize(100, 50);
    narrow.show();
    QApplication::processEvents();
    EXPECT_GE(primary.width(), quietText + 28) << "keeps its full one-line width";
    EXPECT_EQ(primary.height(), 32);
    // The layout made `narrow` the button's parent, and `narrow` is destroyed first because it was
    // declared later. It would then delete a button that lives on the stack, so the button is
    // detached before that.
    row->removeWidget(&primary);
    primary.setParent(nullptr);

    Chip chip("Chip", "checkmark");
    Chip plainChip("Chip");
    EXPECT_EQ(chip.sizeHint().height(), 26);
    // Both chips have the same text, so the difference is what the icon adds: 12 + 5 = 17.
    EXPECT_EQ(chip.sizeHint().width() - plainChip.sizeHint().width(), 12 + 5) << "icon box and gap";
}

TEST_F(ViewKit, ADisabledPrimaryButtonKeepsItsLabelReadableInBothAppearances) {
    auto& theme = Theme::shared();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme.setAppearance(appearance);
        KitButton start(KitButton::Style::primary, "Start");
        start.setKeys("Ctrl+\u21A9");
        start.setEnabled(false);
        // No layout sizes this button, so it takes its own hint before it is grabbed.
        start.resize(start.sizeHint());
        const auto image = start.grab().toImage();
        // The fill just inside the left edge, against the farthest pixel of the label.
        const double fill = image.pixelColor(4, image.height() / 2).lightnessF();
        double farthest = 0;
        // Looks for the largest difference in lightness from the fill, leaving out 14 pixels at
        // either side so the button's edges do not count as label. A fill of 0.6 with text at 0.2
        // gives 0.4 and passes.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 14; x < image.width() - 14; ++x)
                farthest = std::max(farthest, std::abs(image.pixelColor(x, y).lightnessF() - fill));
        EXPECT_GT(farthest, 0.35) << (appearance == Appearance::dark ? "dark" : "light");
    }
    // The appearance belongs to the shared Theme, so leaving it dark would change what later tests
    // draw.
    theme.setAppearance(Appearance::system);
}

TEST_F(ViewKit, ASwitchThatIsOffStillShowsItsKnobInBothAppearances) {
    auto& theme = Theme::shared();
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme.setAppearance(appearance);
        Toggle off;
        off.render(false);
        off.resize(off.sizeHint());
        const auto image = off.grab().toImage();
        const int middle = image.height() / 2;
        // When off, the knob rests at the left, so x = 9 falls on it, while 6 pixels in from the
        // right edge there is only track. The two may come out in either order of lightness, hence
        // the absolute difference below.
        const double knob = image.pixelColor(9, middle).lightnessF();
        const double track = image.pixelColor(image.width() - 6, middle).lightnessF();
        EXPECT_GT(std::abs(knob - track), 0.15) << (appearance == Appearance::dark ? "dark" : "light");
    }
    theme.setAppearance(Appearance::system);
}

TEST_F(ViewKit, HairlinesFillTheirOtherSide) {
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    // Qt's default margins would take space from both sides, and the line could not reach the full
    // 300.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* line = new Hairline;
    layout->addWidget(line);
    column.resize(300, 40);
    column.show();
    QApplication::processEvents();
    EXPECT_EQ(line->size(), QSize(300, 1));

    QWidget rowHost;
    auto* row = new QHBoxLayout(&rowHost);
    row->setContentsMargins(0, 0, 0, 0);
    auto* vertical = new Hairline(true);
    row->addWidget(vertical);
    // The stretch takes the remaining width, which leaves the vertical line at its own 1 point.
    row->addStretch(1);
    rowHost.resize(200, 20);
    rowHost.show();
    QApplication::processEvents();
    EXPECT_EQ(vertical->size(), QSize(1, 20));
}

// Returns a box without a parent; adding it to a layout that sits on a host hands it to that host.
// The fixed size keeps layouts from resizing it, so the expected positions are plain sums.
QWidget* fixedBox(int width, int height) {
    auto* box = new QWidget;
    box->setFixedSize(width, height);
    return box;
}

TEST_F(ViewKit, FlowPlacesItemsInWrappingRows) {
    QWidget host;
    auto* flow = new Flow(6, &host);
    QWidget* items[] = {fixedBox(40, 20), fixedBox(40, 30), fixedBox(40, 20)};
    for (auto* item : items)
        flow->addWidget(item);
    // Two boxes take 40 + 6 + 40 = 86 and fit in 100; a third would need 132. The rows are 30 and
    // 20 high, and with the gap of 6 that makes 56. The size hint is the unwrapped case, 132 by
    // 30.
    EXPECT_EQ(flow->heightForWidth(100), 56);
    EXPECT_EQ(flow->sizeHint(), QSize(132, 30));
    flow->setGeometry(QRect(0, 0, 100, 56));
    // Items align to the top of their row: the first stays at y = 0 although its row is 30 high.
    // The third starts at 30 + 6 = 36.
    EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 40, 20));
    EXPECT_EQ(items[1]->geometry(), QRect(46, 0, 40, 30));
    EXPECT_EQ(items[2]->geometry(), QRect(0, 36, 40, 20));
}

TEST_F(ViewKit, AButtonRowCentresItsItemsOnOneRowAndWrapsWhereTheyDoNotFit) {
    QWidget host;
    auto* sentence = new StyledText;
    sentence->setPlain("The queue is paused.", Theme::shared().font(13), Ink::secondary);
    auto* row = new ButtonRow(10, &host);
    row->addLeading(sentence);
    QWidget* buttons[] = {fixedBox(100, 28), fixedBox(60, 28)};
    for (auto* button : buttons)
        row->addWidget(button);
    // The sentence's width depends on the font, so the widths below are built from it instead of
    // being fixed numbers.
    const int natural = sentence->naturalWidth();

    // Wide: the sentence at the start, the buttons at the end, all on one centre line.
    const int wide = natural + 300;
    // The content needs natural + 10 + 100 + 10 + 60, that is natural + 180. The remaining 120
    // have to end up between the sentence and the buttons.
    ASSERT_EQ(row->heightForWidth(wide), 28);
    row->setGeometry(QRect(0, 0, wide, 28));
    EXPECT_EQ(sentence->geometry().left(), 0);
    // QRect::right() is x + width - 1, so an item flush with the trailing edge ends at wide - 1.
    EXPECT_EQ(buttons[1]->geometry().right(), wide - 1);
    EXPECT_EQ(buttons[0]->geometry().right(), wide - 60 - 10 - 1);
    EXPECT_NEAR(sentence->geometry().center().y(), buttons[0]->geometry().center().y(), 1);

    // Narrow: the sentence wraps on its own rows, the buttons follow at the trailing edge, one per row
    // where two do not fit.
    for (int narrow : {150, 100}) {
        // Side by side the buttons need 100 + 10 + 60 = 170, so at both widths each gets a row of
        // its own. The height is asked first and then granted, and the checks below show that it
        // was enough.
        const int height = row->heightForWidth(narrow);
        row->setGeometry(QRect(0, 0, narrow, height));
        EXPECT_FALSE(sentence->isCut());
        EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
        EXPECT_LE(sentence->geometry().right(), narrow - 1);
        EXPECT_LE(sentence->geometry().bottom() + 10, buttons[0]->geometry().top()) << narrow;
        for (auto* button : buttons) {
            EXPECT_EQ(button->geometry().right(), narrow - 1) << narrow;
            EXPECT_LE(button->geometry().bottom(), height - 1) << narrow;
        }
        EXPECT_FALSE(buttons[0]->geometry().intersects(buttons[1]->geometry())) << narrow;
    }
}

TEST_F(ViewKit, CodeBlockScrollsOnlyPastItsEstimate) {
    // Neither block is shown before it is asked, so the decision to scroll comes from the text and
    // the limit alone, not from a finished layout.
    CodeBlock six("1\n2\n3\n4\n5\n6", 120);
    EXPECT_FALSE(six.scrolls());
    CodeBlock seven("1\n2\n3\n4\n5\n6\n7", 120);
    EXPECT_TRUE(seven.scrolls());
    EXPECT_EQ(seven.height(), 120);
    QString many;
    for (int i = 0; i < 200; ++i)
        many += QString("line %1\n").arg(i);
    // Without a limit the block grows instead of scrolling. 200 * 12 = 2400 is a deliberately low
    // bound, so it does not depend on the exact line height.
    CodeBlock unbounded(many);
    EXPECT_FALSE(unbounded.scrolls());
    EXPECT_GT(unbounded.heightForWidth(400), 200 * 12);

    CodeBlock tail(many, 120);
    tail.resize(400, 120);
    // The scroll range is known only after layout, so the block has to be shown and events
    // processed before the bar is read.
    tail.show();
    QApplication::processEvents();
    auto* bar = tail.view()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "opens at its end";
}

TEST_F(ViewKit, MaybeScrollAddsAScrollViewOnlyWhenOn) {
    auto* content = new QWidget;
    EXPECT_EQ(maybeScroll(false, content), content);
    auto* scrolled = maybeScroll(true, content);
    ASSERT_NE(qobject_cast<QScrollArea*>(scrolled), nullptr);
    EXPECT_EQ(qobject_cast<QScrollArea*>(scrolled)->widget(), content);
    // The scroll area took ownership of the content, so this one delete frees both.
    delete scrolled;
}

TEST_F(ViewKit, FieldNamesWrapInTheirColumn) {
    LabeledValue field("A name much wider than seventy-two points", "value");
    field.resize(400, 100);
    field.show();
    QApplication::processEvents();
    // The name keeps its 72 points however long it is, so the value starts at 72 + 12 = 84.
    EXPECT_EQ(field.nameLabel()->width(), 72);
    EXPECT_EQ(field.valueLabel()->x(), 72 + 12);
    int nameHeight = field.nameLabel()->heightForWidth(72);
    // Makes sure the name really is the taller of the two; otherwise the row height checked next
    // could just as well come from the value.
    EXPECT_GT(nameHeight, field.valueLabel()->heightForWidth(field.valueLabel()->width()));
    EXPECT_EQ(field.heightForWidth(400), nameHeight) << "the row is as tall as the wrapped name";
    EXPECT_EQ(field.valueLabel()->text(), "value") << "shown as given, as plain text";
}

TEST_F(ViewKit, MarkAndReadingColumn) {
    Mark mark(64);
    EXPECT_EQ(mark.size(), QSize(64, 39));

    auto* content = new QWidget;
    auto* column = onColumn(content);
    // At 1200 the content stops at 780 and is centred: (1200 - 780) / 2 = 210. At 600 it is below
    // that limit and keeps 32 on each side: 600 - 64 = 536.
    for (auto [width, x, contentWidth] : {std::tuple{1200, 210, 780}, std::tuple{600, 32, 536}}) {
        column->resize(width, 100);
        // The column is not shown, so the layout is given its geometry directly instead of waiting
        // for an event.
        column->layout()->setGeometry(QRect(0, 0, width, 100));
        EXPECT_EQ(content->geometry(), QRect(x, 0, contentWidth, 100)) << width;
    }
    delete column;
}

TEST_F(ViewKit, ModelMenusGoFlatUpToSixteen) {
    // Makers rotate by i % 3, and only index 4 is marked free, so that model is
    // "p/maker1/m4:free".
    auto models = [](int count) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i)
            list.push_back("p/maker" + std::to_string(i % 3) + "/m" + std::to_string(i) +
                           (i == 4 ? ":free" : ""));
        return list;
    };
    std::string picked;
    auto label = [](const std::string& model) { return qs("Label " + model + " & co"); };
    auto pick = [&](const std::string& model) { picked = model; };

    QMenu flat;
    addModelChoices(flat, models(16), label, pick);
    ASSERT_EQ(flat.actions().size(), 16);
    // A single & in a menu title marks a shortcut letter in Qt, so the label's & has to arrive
    // doubled to be displayed.
    EXPECT_EQ(flat.actions()[0]->text(), "Label p/maker0/m0 && co");
    flat.actions()[2]->trigger();
    EXPECT_EQ(picked, "p/maker2/m2");

    QMenu grouped;
    addModelChoices(grouped, models(17), label, pick);
    QStringList titles;
    for (auto* action : grouped.actions())
        titles << action->text();
    // One model more than the flat menu holds switches to submenus: the free models first, then
    // one submenu per maker.
    EXPECT_EQ(titles, (QStringList{qs(tr("Free")), "maker0", "maker1", "maker2"}));
    auto* free = grouped.actions()[0]->menu();
    ASSERT_EQ(free->actions().size(), 1);
    // The free submenu can mix makers, so its titles carry the maker's name.
    EXPECT_EQ(free->actions()[0]->text(), "maker1 · m4:free");
    // Index 2 is maker1, after Free and maker0. Its models are m1, m4, m7 and so on, so the second
    // action is the free one, which is listed here as well as under Free.
    grouped.actions()[2]->menu()->actions()[1]->trigger();
    EXPECT_EQ(picked, "p/maker1/m4:free");
}

TEST_F(ViewKit, LanguageSegmentsChooseAndTrackTheHoveredSegment) {
    // Placeholder sections are enough, since the test checks the chosen language and not
    // translated text.
    std::vector<std::string_view> sections(Catalog::sectionCount, "// empty");
    Catalog catalog(sections);
    MemoryStore store;
    Localizer localizer(store, catalog);
    LanguageSegments segments(localizer);
    segments.resize(180, 28);
    segments.show();
    QApplication::processEvents();
    EXPECT_EQ(segments.height(), 28);

    QTest::mouseClick(&segments, Qt::LeftButton, {}, segments.segmentRect(AppLanguage::korean).center());
    EXPECT_EQ(localizer.language(), AppLanguage::korean);
    EXPECT_EQ(store.strings["language"], "ko");

    // When the pointer crosses a border, the new segment's enter can come before the old one's
    // leave. A leave therefore clears the hover only if it names the segment that is currently
    // hovered.
    segments.enter(AppLanguage::japanese);
    segments.enter(AppLanguage::english);
    segments.leave(AppLanguage::japanese);
    EXPECT_EQ(segments.hovered(), AppLanguage::english) << "entering a neighbour first is not undone";
    segments.leave(AppLanguage::english);
    EXPECT_EQ(segments.hovered(), std::nullopt);
}

/// A pulse clock the test moves by hand.
class SteppedClock final : public PulseClock {
public:
    qint64 now() const override { return now_; }
    bool moving() const { return moving_; }
    void advance(qint64 ms) {
        // Moves in whole steps and so may go past ms: with steps of 40, advance(100) runs three
        // and moves the clock by 120. Time is raised before each step so that pulses see the new
        // value.
        for (qint64 step = 0; step < ms; step += 1000 / stepsPerSecond) {
            now_ += 1000 / stepsPerSecond;
            // Qualified because the loop variable hides the member of the same name.
            PulseClock::step();
        }
    }

protected:
    // Only records the state; the test supplies the steps that a timer would otherwise drive.
    void movingChanged(bool moving) override { moving_ = moving; }

private:
    qint64 now_ = 0;
    bool moving_ = false;
};

TEST_F(ViewKit, PulseFadesOnlyWhileActiveAndMotionIsAllowed) {
    QWidget dot;
    dot.show();
    // Declared before the pulse, which refers to it, so it is destroyed after it.
    SteppedClock clock;
    double last = -1;
    Pulse pulse(
        &dot, [&](double opacity) { last = opacity; }, clock);
    EXPECT_EQ(pulse.opacity(), 1.0);
    clock.setReduceMotion(true);
    pulse.setActive(true);
    clock.advance(400);
    EXPECT_EQ(pulse.opacity(), 1.0) << "still under reduce motion";
    EXPECT_FALSE(clock.moving());
    clock.setReduceMotion(false);
    pulse.setActive(true);
    EXPECT_TRUE(clock.moving());
    // A full cycle is 1600, so 800 is its middle and the next 800 bring it back to full opacity.
    clock.advance(800);
    EXPECT_NEAR(pulse.opacity(), 0.35, 0.01) << "half a cycle in, at its faintest";
    clock.advance(800);
    EXPECT_NEAR(pulse.opacity(), 1.0, 0.01) << "and back at the end of the cycle";
    // A quarter cycle leaves the pulse partly dimmed, so there is something to fade back from.
    // Switching it off does not jump to 1.0, and the clock has to keep moving until the fade is
    // done.
    clock.advance(400);
    pulse.setActive(false);
    EXPECT_TRUE(clock.moving()) << "a dimmed pulse fades back";
    clock.advance(250);
    EXPECT_EQ(pulse.opacity(), 1.0);
    EXPECT_EQ(last, 1.0);
    EXPECT_FALSE(clock.moving()) << "and then costs nothing";
}

TEST_F(ViewKit, PulseStandsStillWhileItsWindowIsOffScreen) {
    struct Case {
        const char* name;
        bool shownFirst;
        std::function<void(QWidget&)> hide;
        std::function<void(QWidget&)> bringBack;
    };
    const std::vector<Case> cases = {
        {"never shown", false, [](QWidget&) {}, [](QWidget& window) { window.show(); }},
        {"hidden", true, [](QWidget& window) { window.hide(); }, [](QWidget& window) { window.show(); }},
        {"minimised", true, [](QWidget& window) { window.setWindowState(Qt::WindowMinimized); },
         [](QWidget& window) { window.setWindowState(Qt::WindowNoState); }},
    };
    for (const auto& c : cases) {
        QWidget window;
        auto* dot = new QWidget(&window);
        // The window reaches its hidden or minimised state before the pulse exists, so the pulse
        // has to find that out itself and cannot rely on seeing the change.
        if (c.shownFirst) window.show();
        c.hide(window);
        SteppedClock clock;
        int steps = 0;
        Pulse pulse(
            dot, [&](double) { ++steps; }, clock);
        pulse.setActive(true);
        clock.advance(300);
        EXPECT_EQ(steps, 0) << c.name;
        c.bringBack(window);
        // 300 of a 1600 cycle is enough to dim the dot visibly below 0.99, which shows that the
        // fade really runs and does not merely report.
        clock.advance(300);
        EXPECT_GT(steps, 0) << c.name;
        EXPECT_LT(pulse.opacity(), 0.99) << c.name;
        pulse.setActive(false);
    }
}

} // namespace
} // namespace fb

namespace fb {
namespace {

// Splits a value laid out as 0xRRGGBB: 0x176B59 becomes 0x17, 0x6B and 0x59.
QColor rgbColor(std::uint32_t value) {
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

TEST_F(ViewKit, CardsTakeTheirColoursFromThePaletteInEachAppearance) {
    struct Case {
        Appearance appearance;
        std::optional<LightDark> tint, soft;
        std::uint32_t border, fill;
    };
    // Without a tint the border is the palette's line colour and the fill its raise colour. With
    // one, the tint colours the border and the soft colour the fill, each in the variant for the
    // current appearance.
    const Case cases[] = {
        {Appearance::light, std::nullopt, std::nullopt, Palette::line.light, Palette::raise.light},
        {Appearance::dark, std::nullopt, std::nullopt, Palette::line.dark, Palette::raise.dark},
        {Appearance::dark, Palette::warn, Palette::warnSoft, Palette::warn.dark, Palette::warnSoft.dark},
    };
    for (const auto& c : cases) {
        Theme::shared().setAppearance(c.appearance);
        Card card(c.tint, c.soft);
        card.resize(200, 100);
        auto image = card.grab().toImage();
        EXPECT_EQ(image.pixelColor(0, 50), rgbColor(c.border)) << "border inside the left edge";
        EXPECT_EQ(image.pixelColor(100, 50), rgbColor(c.fill));
    }
    // Restored before the two checks below, because the accent colour compared there is the one
    // for a light appearance.
    Theme::shared().setAppearance(Appearance::system);
    EXPECT_FALSE(Theme::shared().dark()) << "the offscreen platform's palette is light";
    EXPECT_EQ(Theme::shared().color(Palette::accent), QColor(0x17, 0x6B, 0x59));
}

} // namespace
} // namespace fb
