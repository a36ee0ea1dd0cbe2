/*
 * Stacks widgets over a painted rounded panel; the colours are looked up in the shared theme at
 * each paint, so none are stored resolved.
 */
#include "Card.hpp"

#include "Panel.hpp"
#include "Theme.hpp"

#include <QPainter>
#include <QVBoxLayout>

namespace fb {

Card::Card(std::optional<LightDark> tint, std::optional<LightDark> soft, QWidget* parent)
    : QWidget(parent), tint_(tint), soft_(soft), stack_(new QVBoxLayout(this)) {
    stack_->setSpacing(Space::l);
    stack_->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
}

// Parts appear in the order they are added, and the card becomes their parent.
void Card::add(QWidget* part) {
    stack_->addWidget(part);
}

void Card::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    paintPanel(painter, rect(), 12, theme.color(soft_.value_or(Palette::raise)),
               theme.color(tint_.value_or(Palette::line)));
}

} // namespace fb
