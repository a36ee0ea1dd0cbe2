/*
 * Draws a menu divider without text as a one-pixel line in the palette's Mid colour and leaves
 * everything else to the base style.
 */
#include "MenuStyle.hpp"

#include <QPainter>
#include <QStyleOptionMenuItem>

namespace fb {

namespace {

constexpr int dividerInset = 5;

} // namespace

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator ||
        !item->text.isEmpty())
        return QProxyStyle::drawControl(element, option, painter, widget);
    const QRect& rect = item->rect;
    painter->fillRect(
        QRect(rect.left() + dividerInset, rect.center().y(), rect.width() - 2 * dividerInset, 1),
        item->palette.color(QPalette::Mid));
}

} // namespace fb
