#include "KitButton.hpp"

#include "Panel.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

constexpr double iconGap = 5, keysGap = 8;

} // namespace

KitButton::KitButton(Style style, const QString& title, std::string symbol, QWidget* parent)
    : QAbstractButton(parent), style_(style), symbol_(std::move(symbol)) {
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    if (title.isEmpty() && !symbol_.empty()) setAccessibleName(QString::fromStdString(symbol_));
}

void KitButton::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

void KitButton::setTint(LightDark tint) {
    tint_ = tint;
    update();
}

void KitButton::setSquare(bool square) {
    square_ = square;
    updateGeometry();
    update();
}

void KitButton::setDestructive(bool destructive) {
    destructive_ = destructive;
    update();
}

void KitButton::setKeys(const QString& keys) {
    if (keys == keys_) return;
    keys_ = keys;
    updateGeometry();
    update();
}

QFont KitButton::keysFont() const {
    return Theme::shared().font(TextSize::small, QFont::Normal, true);
}

QFont KitButton::titleFont() const {
    return style_ == Style::primary ? Theme::shared().font(TextSize::body, QFont::DemiBold)
                                    : Theme::shared().font(TextSize::body);
}

QFont KitButton::iconFont() const {
    return Theme::shared().symbolFont(TextSize::body);
}

double KitButton::labelWidth(bool withKeys) const {
    double width = text().isEmpty() ? 0 : QFontMetricsF(titleFont()).horizontalAdvance(text());
    if (!symbol_.empty()) {
        width += QFontMetricsF(iconFont()).horizontalAdvance(symbolText(symbol_)) +
                 (text().isEmpty() ? 0 : iconGap);
    }
    if (withKeys && !keys_.isEmpty()) width += keysGap + QFontMetricsF(keysFont()).horizontalAdvance(keys_);
    return width;
}

QSize KitButton::padded(double label) const {
    if (style_ == Style::quiet && square_) return {32, 32};
    return {int(std::ceil(label + 2 * 14)), 32};
}

QSize KitButton::sizeHint() const {
    return padded(labelWidth());
}

QSize KitButton::minimumSizeHint() const {
    return padded(labelWidth(false));
}

void KitButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void KitButton::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool pressed = isDown();
    // A disabled primary button turns grey instead of fading: the faded accent under its dark ink is
    // unreadable in the dark appearance.
    const bool greyed = style_ == Style::primary && !isEnabled();
    if (!isEnabled() && !greyed) painter.setOpacity(0.45);
    auto shape = roundedInside(rect(), 8);

    QColor ink = theme.primaryText();
    switch (style_) {
    case Style::primary: {
        QColor fill = theme.color(greyed ? Palette::selected : tint_);
        if (pressed) fill.setAlphaF(0.8);
        painter.fillPath(shape, fill);
        ink = greyed ? theme.secondaryText() : theme.color(Palette::onAccent);
        break;
    }
    case Style::quiet:
        if (pressed) {
            QColor fill = theme.color(Palette::rest);
            fill.setAlphaF(0.5);
            painter.fillPath(shape, fill);
        }
        painter.setPen(QPen(theme.color(Palette::line), 1));
        painter.drawPath(shape);
        if (destructive_) ink = theme.color(Palette::bad);
        break;
    }

    painter.setPen(ink);
    // Narrower than its label (a row narrower than the button): the shortcut gives way, then the title
    // gives up the missing width and ends in an ellipsis.
    const bool keys = !keys_.isEmpty() && width() >= sizeHint().width();
    const double label = labelWidth(keys);
    const double missing = std::max(0, padded(label).width() - width());
    double x = missing > 0 ? (width() - (label - missing)) / 2 : (width() - label) / 2;
    if (!symbol_.empty()) {
        auto glyph = symbolText(symbol_);
        double box = QFontMetricsF(iconFont()).horizontalAdvance(glyph);
        painter.setFont(iconFont());
        painter.drawText(QRectF(x, 0, box, height()), Qt::AlignCenter, glyph);
        x += box + iconGap;
    }
    if (!text().isEmpty()) {
        painter.setFont(titleFont());
        const QFontMetricsF metrics(titleFont());
        const double room = std::max(0.0, metrics.horizontalAdvance(text()) - missing);
        const QString shown = missing > 0 ? metrics.elidedText(text(), Qt::ElideRight, room) : text();
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += room;
    }
    if (keys) {
        painter.setFont(keysFont());
        painter.setOpacity(painter.opacity() * 0.75);
        painter.drawText(QRectF(x + keysGap, 0, width() - x - keysGap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, keys_);
    }
}

} // namespace fb
