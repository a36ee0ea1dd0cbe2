#include "Containers.hpp"

#include "Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace fb {

QWidget* maybeScroll(bool on, QWidget* content) {
    if (!on) return content;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    return scroll;
}

Card::Card(std::optional<LightDark> tint, std::optional<LightDark> soft, QWidget* parent)
    : QWidget(parent), tint_(tint), soft_(soft), stack_(new QVBoxLayout(this)) {
    stack_->setSpacing(12);
    stack_->setContentsMargins(16, 16, 16, 16);
}

void Card::add(QWidget* part) {
    stack_->addWidget(part);
}

void Card::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, theme.color(soft_.value_or(Palette::raise)));
    painter.setPen(QPen(theme.color(tint_.value_or(Palette::line)), 1));
    painter.drawPath(shape);
}

} // namespace fb
