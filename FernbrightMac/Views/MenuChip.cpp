/*
 * Shows a chip that opens a menu on a click. The menu is made anew on each opening and filled by
 * the subclass, so its entries match that moment. The base chip draws the symbol and text, and the
 * chevron is added through the two trailing hooks, which share one measured width.
 */
#include "MenuChip.hpp"

#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

namespace fb {

QFont MenuChip::textFont() {
    return Theme::shared().font(TextSize::label);
}

QFont MenuChip::chevronFont() {
    return Theme::shared().symbolFont(8, QFont::Bold);
}

QString MenuChip::chevron() {
    return symbolText("chevron.down");
}

MenuChip::MenuChip(Chevron chevron, QWidget* parent) : Chip(Size::menu, parent), chevron_(chevron) {
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

void MenuChip::setChip(std::string_view icon, const std::string& text, const std::string& accessibility,
                       const std::string& help) {
    const auto shown = qs(text);
    // Compared before the setters below overwrite the old values. A new tooltip or accessible name
    // alone asks for no new layout.
    const bool resized = icon != symbol() || shown != this->text();
    setSymbol(std::string(icon));
    setText(shown);
    setAccessibleName(qs(accessibility.empty() ? text : accessibility));
    setPlainToolTip(this, qs(help));
    if (resized) updateGeometry();
    update();
}

void MenuChip::open() {
    QMenu menu(this);
    fill(menu);
    // exec() returns once the menu closes, so the menu can live on the stack.
    if (!menu.isEmpty()) menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

double MenuChip::trailingWidth() const {
    return QFontMetricsF(chevronFont()).horizontalAdvance(chevron());
}

void MenuChip::paintTrailing(QPainter& painter, double x) const {
    const double advance = trailingWidth();
    // At the end, the given x is replaced by one counted back from the right edge.
    if (chevron_ == Chevron::atEnd) x = width() - Space::m - advance;
    painter.setFont(chevronFont());
    painter.setPen(Theme::shared().secondaryText());
    painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, chevron());
}

} // namespace fb
