/*
 * Measures and paints a button made of an optional symbol, a title and an optional shortcut.
 * `labelWidth` and `padded` turn the label into the size hints, and `linesAt` wraps the title once
 * the button is narrower than its minimum hint. `heightForWidth` asks a layout for the height
 * those lines need, and `titleLines` checks whether the button got it. `paintEvent` then draws
 * either the wrapped lines or a single line that drops the shortcut first and elides the title
 * next. Measuring and painting have to use the same fonts and gaps, or the label no longer fits
 * its button.
 */
#include "KitButton.hpp"

#include "FocusRing.hpp"
#include "Panel.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

// `sidePadding` applies left and right of the label, `wrappedPadding` above and below a title of
// several lines.
constexpr double iconGap = 5, keysGap = 8, sidePadding = 14, wrappedPadding = 7;

} // namespace

KitButton::KitButton(Style style, const QString& title, std::string symbol, QWidget* parent)
    : QAbstractButton(parent), style_(style), symbol_(std::move(symbol)) {
    setText(title);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::ArrowCursor);
    // A button with a symbol alone has no text for a screen reader, so the symbol's name stands
    // in.
    if (title.isEmpty() && !symbol_.empty()) setAccessibleName(QString::fromStdString(symbol_));
}

void KitButton::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

// Colour does not affect the size, so a repaint is enough, with no `updateGeometry`.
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

// Only repaints, since `labelWidth` counts the shortcut whether it is drawn or not.
void KitButton::setKeysShown(bool shown) {
    if (shown == keysShown_) return;
    keysShown_ = shown;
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

// With a title 60 wide, a symbol 13 and a shortcut 20, the label is 60 + 13 + 5 + 8 + 20 = 106, or
// 78 without the shortcut. The gap after the symbol counts only when a title follows.
double KitButton::labelWidth(bool withKeys) const {
    double width = text().isEmpty() ? 0 : QFontMetricsF(titleFont()).horizontalAdvance(text());
    if (!symbol_.empty()) {
        width += QFontMetricsF(iconFont()).horizontalAdvance(symbolText(symbol_)) +
                 (text().isEmpty() ? 0 : iconGap);
    }
    if (withKeys && !keys_.isEmpty()) width += keysGap + QFontMetricsF(keysFont()).horizontalAdvance(keys_);
    return width;
}

// Adds 14 on each side and rounds up, so a label of 78 gives a button 106 wide. A square quiet
// button ignores its label; on a primary button `square_` has no effect.
QSize KitButton::padded(double label) const {
    if (style_ == Style::quiet && square_) return {32, 32};
    return {int(std::ceil(label + 2 * sidePadding)), 32};
}

// Gives one line while the title and symbol fit without the shortcut, which therefore never causes
// a wrap. An empty title or a square button also stays at one line.
QStringList KitButton::linesAt(int width) const {
    if (text().isEmpty() || (style_ == Style::quiet && square_) || width >= minimumSizeHint().width())
        return {text()};
    // What is left for the title beside the padding and the symbol: at width 90 with a symbol 13
    // wide, 90 - 28 - 13 - 5 = 44. It can fall below zero in a very narrow button, hence the floor
    // of 1 further down.
    double room = width - 2 * sidePadding;
    if (!symbol_.empty()) room -= QFontMetricsF(iconFont()).horizontalAdvance(symbolText(symbol_)) + iconGap;
    // At word boundaries, and anywhere in a word longer than the room.
    QTextLayout layout(text(), titleFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(room, 1.0));
        // The space at a break belongs to the line before it; trimmed, it does not push the
        // centred text aside.
        lines << text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// A wrapped title counts only if the button is tall enough for it; otherwise the whole title comes
// back as one line, which `paintEvent` elides.
QStringList KitButton::titleLines() const {
    return height() >= heightForWidth(width()) ? linesAt(width()) : QStringList{text()};
}

// Two lines of 16 need 2 × 16 + 2 × 7 = 46; one line keeps the usual 32.
int KitButton::heightForWidth(int width) const {
    const auto lines = linesAt(width);
    if (lines.size() <= 1) return 32;
    return std::max(32,
                    int(std::ceil(lines.size() * QFontMetricsF(titleFont()).height() + 2 * wrappedPadding)));
}

QSize KitButton::sizeHint() const {
    return padded(labelWidth());
}

QSize KitButton::minimumSizeHint() const {
    return padded(labelWidth(false));
}

void KitButton::changeEvent(QEvent* event) {
    // The enabled state decides the fill, the ink, the opacity and whether the shortcut shows.
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

// The block of lines is centred vertically: at height 46, two lines of 16 start at y = 7. The
// symbol is centred on the full height, and the lines share the width to its right.
void KitButton::paintLines(QPainter& painter, const QStringList& lines) const {
    double left = sidePadding;
    if (!symbol_.empty()) {
        auto glyph = symbolText(symbol_);
        double box = QFontMetricsF(iconFont()).horizontalAdvance(glyph);
        painter.setFont(iconFont());
        painter.drawText(QRectF(left, 0, box, height()), Qt::AlignCenter, glyph);
        left += box + iconGap;
    }
    painter.setFont(titleFont());
    const double line = QFontMetricsF(titleFont()).height();
    double y = (height() - lines.size() * line) / 2;
    for (const auto& each : lines) {
        painter.drawText(QRectF(left, y, width() - sidePadding - left, line), Qt::AlignCenter, each);
        y += line;
    }
}

void KitButton::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool pressed = isDown();
    // A disabled primary button turns grey instead of fading: the faded accent under its dark ink is
    // unreadable in the dark appearance.
    const bool greyed = style_ == Style::primary && !isEnabled();
    // Stays in force for everything drawn below: the border, the symbol and the title.
    if (!isEnabled() && !greyed) painter.setOpacity(0.45);
    auto shape = roundedInside(rect(), 8);
    const bool focused = showsFocus(*this);

    QColor ink = theme.primaryText();
    switch (style_) {
    case Style::primary: {
        QColor fill = theme.color(greyed ? Palette::selected : tint_);
        if (pressed) fill.setAlphaF(0.8);
        // The fill stands in from the ring, which would vanish on it.
        painter.fillPath(
            focused ? roundedInside(rect().adjusted(focusInset, focusInset, -focusInset, -focusInset),
                                    8 - focusInset)
                    : shape,
            fill);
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
    if (focused) drawFocusRing(painter, shape);

    painter.setPen(ink);
    // Wrapping starts only below the minimum width, where there is no room for the shortcut, so
    // `paintLines` does not draw one.
    if (const auto lines = titleLines(); lines.size() > 1) return paintLines(painter, lines);
    // Narrower than its label (a row narrower than the button): the shortcut gives way, then the title
    // gives up the missing width and ends in an ellipsis.
    const bool keys = keysShown() && width() >= sizeHint().width();
    const double label = labelWidth(keys);
    // Take a label of 78, padded to 106, in a button 90 wide and too low to wrap: 16 are missing,
    // the shortened label is 62 wide and starts at (90 - 62) / 2 = 14, so the side padding
    // survives. Only the title shrinks, from 60 to 44 in that case; the symbol keeps its width.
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
        // The shortcut is drawn only at the full hint width or more, where nothing is missing, so
        // `room` is then the title's whole width.
        x += room;
    }
    if (keys) {
        painter.setFont(keysFont());
        // The shortcut comes last because the painter would keep this lower opacity for anything
        // drawn after it.
        painter.setOpacity(painter.opacity() * 0.75);
        painter.drawText(QRectF(x + keysGap, 0, width() - x - keysGap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, keys_);
    }
}

} // namespace fb
