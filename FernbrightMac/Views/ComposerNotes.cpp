/*
 * Builds and refreshes the notices and the plan card from plain value lists. `NoticeList` and
 * `PlanCard` each run a pass over keyed rows: a row is asked for by its id or name, with a factory
 * for a new one, and is then brought up to date. A pressed notice button passes its action up
 * through the callback that the list gave each row.
 */
#include "ComposerNotes.hpp"

#include "ComposerLabels.hpp"
#include "Field.hpp"
#include "LinkButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "FernbrightMac/Core/Localizer.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace fb {

NoticeRow::NoticeRow(std::function<void(const ComposerAction&)> choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The ink is a function that reads `shown_`, so one label serves both tints; before the first
    // `present` it gives the secondary colour.
    symbol_ = new InkLabel({}, [this] {
        return shown_ && shown_->tint == Tone::warn ? Theme::shared().color(Palette::warn)
                                                    : Theme::shared().secondaryText();
    });
    symbol_->setFont(Theme::shared().symbolFont(11));
    message_ = new WrappingLabel([] { return Theme::shared().secondaryText(); });
    message_->setFont(Theme::shared().font(12));
    button_ = new LinkButton;
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // The action is read from `shown_` at the click, so a row reused for a changed notice runs
        // the current action.
        if (shown_ && shown_->button) choose_(shown_->button->action);
    });
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(message_, 0, Qt::AlignTop);
    row->addWidget(button_, 0, Qt::AlignTop);
    row->addStretch(1);
}

void NoticeRow::present(const ComposerNotice& notice) {
    if (shown_ == notice) return;
    shown_ = notice;
    symbol_->setText(symbolText(notice.tint == Tone::warn ? "exclamationmark.triangle" : "info.circle"));
    message_->setText(qs(notice.message));
    button_->setVisible(notice.button.has_value());
    if (notice.button) button_->setText(qs(notice.button->text));
    button_->updateGeometry();
    // The tint is not part of the text, so the symbol is asked to repaint for the ink to be read
    // again.
    symbol_->update();
}

NoticeList::NoticeList(std::function<void(const ComposerAction&)> choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)), stack_(new QVBoxLayout(this)), rows_(*stack_) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
}

void NoticeList::present(const std::vector<ComposerNotice>& notices) {
    {
        // The inner braces end the pass before the list's own visibility is set.
        auto pass = rows_.pass();
        for (const auto& notice : notices)
            pass.row<NoticeRow>(notice.id, [this] { return new NoticeRow(choose_); }).present(notice);
    }
    setVisible(!notices.empty());
}

namespace {

/// The card's title and the column of its rows; returns the column.
QVBoxLayout* planColumn(Card& card, InkLabel*& title) {
    title = new InkLabel({}, [] { return Theme::shared().secondaryText(); });
    title->setFont(Theme::shared().font(12, QFont::DemiBold));
    card.add(title);
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    card.add(rows);
    return column;
}

} // namespace

// The member order matters: `title_` is declared before `list_`, so its null initialiser has run
// before `planColumn` stores the label in it, and `rows_` comes last because it needs the column.
PlanCard::PlanCard(QWidget* parent)
    : Card(std::nullopt, std::nullopt, parent), list_(planColumn(*this, title_)), rows_(*list_) {}

void PlanCard::present(const std::vector<PlanRow>& rows) {
    title_->setText(qs(fb::tr("What starting does")));
    auto pass = rows_.pass();
    for (const auto& row : rows) {
        auto& field = pass.row<FieldView>(
            row.name, [&] { return new FieldView(qs(row.name), qs(row.value), row.mono); });
        // The factory's values serve only a new row, so value and font are compared and set here
        // for a row kept from an earlier pass.
        auto value = qs(row.value);
        if (field.valueLabel()->text() != value) field.valueLabel()->setText(value);
        auto font = Theme::shared().font(12, QFont::Normal, row.mono);
        if (field.valueLabel()->font() != font) field.valueLabel()->setFont(font);
        field.updateGeometry();
    }
}

} // namespace fb
