// The keyed rows of a list: made once per key, updated in place, moved, removed, and left alone when
// nothing changed.
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/KeyedRows.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fb {
namespace {

using testing_app::childrenOf;
using testing_app::settle;

/// A row that counts its paints.
class CountingRow : public QLabel {
public:
    // Grows with each paint event until the test sets it back to zero.
    int paints = 0;
    // Text that has not changed never reaches the label, so rendering the same row again asks for
    // no repaint.
    void render(const QString& text) {
        if (text != this->text()) setText(text);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        QLabel::paintEvent(event);
    }
};

TEST(KeyedRows, RowsAreMadeOnceMovedUpdatedAndRemovedAndANoOpDrawsNothing) {
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    auto* header = new QLabel("header");
    layout->addWidget(header);
    layout->addStretch(1);
    // Rows start at layout index 1, after the header at 0, and must stay ahead of the stretch.
    KeyedRows rows(*layout, 1);
    list.resize(200, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    struct Step {
        const char* name;
        std::vector<std::pair<std::string, QString>> rows;
        // A running total over all steps, not a count for this one: it stays at 3 through the
        // move, update and removal, and reaches 4 when "b" has to be made again.
        std::size_t made;
    };
    // The steps run in order on the same rows, each starting from what the one before left.
    const Step steps[] = {
        {"first", {{"a", "A"}, {"b", "B"}}, 2},
        {"insert", {{"a", "A"}, {"c", "C"}, {"b", "B"}}, 3},
        {"move", {{"b", "B"}, {"a", "A"}, {"c", "C"}}, 3},
        {"update", {{"b", "B2"}, {"a", "A"}, {"c", "C"}}, 3},
        {"remove", {{"a", "A"}, {"c", "C"}}, 3},
        {"no-op", {{"a", "A"}, {"c", "C"}}, 3},
        {"back", {{"a", "A"}, {"b", "B"}, {"c", "C"}}, 4},
    };
    std::map<std::string, QWidget*> madeFor;
    for (const auto& step : steps) {
        for (auto* row : childrenOf<CountingRow>(list))
            row->paints = 0;
        {
            // The block ends the pass before events are settled and the rows are checked.
            auto pass = rows.pass();
            for (const auto& [key, text] : step.rows)
                pass.row<CountingRow>(key, [] { return new CountingRow; }).render(text);
        }
        settle();

        EXPECT_EQ(rows.made(), step.made) << step.name;
        std::vector<std::string> keys;
        for (const auto& [key, text] : step.rows) {
            keys.push_back(key);
            auto* row = dynamic_cast<CountingRow*>(rows.find(key));
            ASSERT_TRUE(row) << step.name << " " << key;
            EXPECT_EQ(row->text(), text) << step.name;
            // "b" was removed earlier, so "back" makes a new widget for it and the remembered
            // pointer no longer applies. That pointer is only ever compared, never followed.
            if (std::string(step.name) != "back" && madeFor.contains(key)) {
                EXPECT_EQ(madeFor[key], row) << step.name << ": " << key << " is the same widget";
            }
            madeFor[key] = row;
        }
        EXPECT_EQ(rows.keys(), keys) << step.name;
        std::vector<QWidget*> placed;
        // Skips the header and the closing stretch: with three rows the layout holds five items,
        // and indexes 1 to 3 are read.
        for (int i = 1; i < layout->count() - 1; ++i)
            placed.push_back(layout->itemAt(i)->widget());
        std::vector<QWidget*> expected;
        for (const auto& key : keys)
            expected.push_back(rows.find(key));
        EXPECT_EQ(placed, expected) << step.name << ": between the owner's items, in order";
        EXPECT_EQ(layout->itemAt(0)->widget(), header);
        if (std::string(step.name) == "remove") {
            EXPECT_FALSE(rows.find("b"));
        }
        // This step repeats the keys and texts of "remove", so neither the layout nor a label has
        // cause to repaint.
        if (std::string(step.name) == "no-op") {
            for (auto* row : childrenOf<CountingRow>(list))
                EXPECT_EQ(row->paints, 0) << "nothing changed, nothing drawn";
        }
    }
    // The last step shows three rows; the first "b" widget, if it were still a child of the list,
    // would make four.
    EXPECT_EQ(childrenOf<CountingRow>(list).size(), 3u) << "removed rows are gone";
}

TEST(KeyedRows, AKeyWhoseRowIsOfAnotherKindGetsANewRow) {
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    KeyedRows rows(*layout);
    {
        auto pass = rows.pass();
        pass.row<QLabel>("x", [] { return new QLabel("label"); });
    }
    {
        auto pass = rows.pass();
        // The row under "x" is a plain QLabel, the base class of CountingRow, so it cannot serve
        // as one and a second row is made.
        pass.row<CountingRow>("x", [] { return new CountingRow; }).render("counting");
    }
    EXPECT_EQ(rows.made(), 2u);
    EXPECT_TRUE(dynamic_cast<CountingRow*>(rows.find("x")));
    EXPECT_EQ(layout->count(), 1);
}

TEST(KeyedRows, AKeyNamedTwiceInAPassShowsOnceWhereItWasNamedFirst) {
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    KeyedRows rows(*layout);
    {
        auto pass = rows.pass();
        pass.row<CountingRow>("a", [] { return new CountingRow; }).render("A");
        pass.row<CountingRow>("b", [] { return new CountingRow; }).render("B");
        // Finds the row already made for "a" and updates it, so the last text wins while the place
        // stays the first.
        pass.row<CountingRow>("a", [] { return new CountingRow; }).render("A2");
        // Named again as another kind: its new row takes its first place.
        pass.row<QPushButton>("b", [] { return new QPushButton("button"); });
    }
    // Deferred deletions are delivered explicitly, so the replaced "b" row is gone before the
    // children are counted.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rows.keys(), (std::vector<std::string>{"a", "b"}));
    // One for "a" and two for "b", first as a counting row and then as a button.
    EXPECT_EQ(rows.made(), 3u);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), rows.find("a"));
    EXPECT_EQ(layout->itemAt(1)->widget(), rows.find("b"));
    EXPECT_EQ(static_cast<QLabel*>(rows.find("a"))->text(), "A2");
    EXPECT_TRUE(dynamic_cast<QPushButton*>(rows.find("b")));
    EXPECT_EQ(childrenOf<CountingRow>(list).size(), 1u);
}

} // namespace
} // namespace fb
