/*
 * Sizes and paints a chip from one of two sets of measures, picked by size_. labelWidth() adds up
 * the symbol, the title and the trailing part with the gaps between them, and sizeHint() adds the
 * padding. paintEvent() then places the same parts from left to right using the same widths, so a
 * change to one side needs the matching change in the other. A subclass joins in by overriding
 * trailingWidth() and paintTrailing() together.
 */
#include "Chip.hpp"

#include "FocusRing.hpp"
#include "Panel.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

/// The two sizes' measures: height, corner radius, padding at either end, gap between the parts, the
/// symbol's size and weight, its box (0: its own width), and the opacity of a chip that cannot be used.
struct Measures {
    int height;
    double radius, padding, gap, iconSize;
    QFont::Weight iconWeight;
    double iconBox, disabledOpacity;
};

constexpr Measures smallChip{26, 7, 9, 5, 10, QFont::Medium, 12, 0.38};
constexpr Measures menuChip{32, 8, Space::m, Space::xs, TextSize::small, QFont::Normal, 0, 0.45};

} // namespace

Chip::Chip(const QString& title, std::string symbol, QWidget* parent) : Chip(Size::small, parent) {
    setCursor(Qt::ArrowCursor);
    setText(title);
    symbol_ = std::move(symbol);
    // Without a title there is no text for a screen reader to speak, so the symbol's name stands
    // in.
    if (title.isEmpty() && !symbol_.empty()) setAccessibleName(QString::fromStdString(symbol_));
}

Chip::Chip(Size size, QWidget* parent) : QAbstractButton(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    // A symbol that appears or goes away adds or removes a part and its gap, and on a menu chip
    // each symbol has its own width, so the layout must ask for the size again.
    updateGeometry();
    update();
}

void Chip::setActive(bool active) {
    active_ = active;
    // The active state changes colours only, so a repaint is enough.
    update();
}

QFont Chip::iconFont() const {
    const auto& measures = size_ == Size::small ? smallChip : menuChip;
    return Theme::shared().symbolFont(measures.iconSize, measures.iconWeight);
}

double Chip::iconWidth() const {
    if (symbol_.empty()) return 0;
    const double box = (size_ == Size::small ? smallChip : menuChip).iconBox;
    return box > 0 ? box : QFontMetricsF(iconFont()).horizontalAdvance(symbolText(symbol_));
}

double Chip::labelWidth() const {
    const double gap = (size_ == Size::small ? smallChip : menuChip).gap;
    double width = 0;
    int parts = 0;
    // -1 marks an absent part, which then adds neither width nor gap. A small chip with a symbol
    // (12) and a title 40 wide gives 12, then 5 + 40, so 57; sizeHint() adds twice 9 and asks for
    // 75.
    for (double part :
         {symbol_.empty() ? -1.0 : iconWidth(),
          text().isEmpty() ? -1.0
                           : QFontMetricsF(Theme::shared().font(TextSize::label)).horizontalAdvance(text()),
          trailingWidth() > 0 ? trailingWidth() : -1.0}) {
        if (part < 0) continue;
        width += part + (parts++ > 0 ? gap : 0);
    }
    return width;
}

QSize Chip::sizeHint() const {
    const auto& measures = size_ == Size::small ? smallChip : menuChip;
    // Rounded up, so a fraction of a point never cuts into the label.
    return {int(std::ceil(labelWidth() + 2 * measures.padding)), measures.height};
}

void Chip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void Chip::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    const auto& measures = size_ == Size::small ? smallChip : menuChip;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(measures.disabledOpacity);
    // A menu chip that is not held down leaves this colour unset, which is what makes it clear.
    QColor fill;
    if (size_ == Size::small)
        fill = theme.color(isDown() || active_ ? Palette::selected : Palette::raise);
    else if (isDown())
        fill = theme.color(Palette::hover);
    paintPanel(painter, rect(), measures.radius, fill, theme.color(Palette::line));
    if (showsFocus(*this)) drawFocusRing(painter, roundedInside(rect(), measures.radius));

    const QColor ink = active_ ? theme.color(Palette::accent) : theme.primaryText();
    // A small chip centres its label; narrower than it (a row narrower than the chip), the title gives up
    // the missing width and ends in an ellipsis. A menu chip starts its label at the padding.
    const double missing = std::max(0, sizeHint().width() - width());
    // With a label of 57 and a hint of 75, a small chip squeezed to 60 misses 15 and starts at (60
    // - 42) / 2 = 9, its normal padding. Stretched to 95 it misses nothing and starts at 19.
    double x = size_ == Size::menu ? measures.padding : (width() - (labelWidth() - missing)) / 2;
    if (!symbol_.empty()) {
        const double box = iconWidth();
        painter.setFont(iconFont());
        painter.setPen(ink);
        painter.drawText(QRectF(x, 0, box, height()), Qt::AlignCenter, symbolText(symbol_));
        x += box + measures.gap;
    }
    if (!text().isEmpty()) {
        const QFont font = theme.font(TextSize::label);
        const QFontMetricsF metrics(font);
        // Only the title shrinks; the symbol and the trailing part keep their widths. The floor of
        // 0 covers a chip that misses more than the whole title.
        const double room = std::max(0.0, metrics.horizontalAdvance(text()) - missing);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         missing > 0 ? metrics.elidedText(text(), Qt::ElideRight, room) : text());
        // Advances by the reserved room, not by the width of the elided text, which can be
        // smaller, so the trailing part starts where labelWidth() counted it.
        x += room + measures.gap;
    }
    paintTrailing(painter, x);
}

} // namespace fb
