/*
 * Shows a title and, below it, one row of name and value for each step. render() sets the title
 * again each time, so a changed translation appears with the next call.
 */
#include "PlanCard.hpp"

#include "InkLabel.hpp"
#include "LabeledValue.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "FernbrightMac/Core/Localizer.hpp"

#include <QVBoxLayout>

namespace fb {

namespace {

/// The card's title and the column of its rows; returns the column.
QVBoxLayout* planColumn(Card& card, InkLabel*& title) {
    title = new InkLabel({}, [] { return Theme::shared().secondaryText(); });
    title->setFont(Theme::shared().font(TextSize::label, QFont::DemiBold));
    card.add(title);
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    card.add(rows);
    return column;
}

} // namespace

// The order of the members matters: `title_` is declared before `list_`, so its null default is in
// place before planColumn() stores the label, and `rows_` needs `list_` already set.
PlanCard::PlanCard(QWidget* parent)
    : Card(std::nullopt, std::nullopt, parent), list_(planColumn(*this, title_)), rows_(*list_) {}

void PlanCard::render(const std::vector<PlanRow>& rows) {
    title_->setText(qs(fb::tr("What starting does")));
    auto pass = rows_.pass();
    for (const auto& row : rows) {
        auto& field = pass.row<LabeledValue>(
            row.name, [&] { return new LabeledValue(qs(row.name), qs(row.value), row.mono); });
        // Set outside the factory too, so that a row kept under its name takes the new value and
        // font.
        field.setMono(row.mono);
        field.render(qs(row.name), qs(row.value));
    }
}

} // namespace fb
