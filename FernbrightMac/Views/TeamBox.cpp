/*
 * Paints the rounded panel behind a team's stacked rows and makes the secondary labels that go
 * with it.
 */
#include "TeamBox.hpp"

#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace fb {

TeamBox::TeamBox(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

void TeamBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    paintPanel(painter, rect(), 12, theme.color(Palette::raise), theme.color(Palette::line));
}

QLabel* secondaryLabel(double size, QFont::Weight weight) {
    auto* label = plainLabel({}, size, weight);
    // A palette role rather than a fixed colour lets the label follow a new palette; Theme gives
    // this role the secondary ink.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace fb
