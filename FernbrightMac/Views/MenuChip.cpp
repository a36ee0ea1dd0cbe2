#include "MenuChip.hpp"

#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <cmath>

namespace fb {

namespace {

/// The padding at either end, the gap between the symbol, the text and the chevron, the chip's height
/// and its corners' radius.
constexpr double padding = Space::m, gap = Space::xs, chipHeight = 32, radius = 8;
/// A chip that cannot be used now shows faded.
constexpr double disabledOpacity = 0.45;

QFont iconFont() {
    return Theme::shared().symbolFont(TextSize::small);
}

} // namespace

QFont MenuChip::textFont() {
    return Theme::shared().font(TextSize::label);
}

QFont MenuChip::chevronFont() {
    return Theme::shared().symbolFont(8, QFont::Bold);
}

QString MenuChip::chevron() {
    return symbolText("chevron.down");
}

MenuChip::MenuChip(Chevron chevron, QWidget* parent) : QAbstractButton(parent), chevron_(chevron) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

void MenuChip::setChip(std::string_view icon, const std::string& text, const std::string& accessibility,
                       const std::string& help) {
    const auto shown = qs(text);
    const bool resized = icon != icon_ || shown != this->text();
    icon_ = icon;
    setText(shown);
    setAccessibleName(qs(accessibility.empty() ? text : accessibility));
    setPlainToolTip(this, qs(help));
    if (resized) updateGeometry();
    update();
}

void MenuChip::open() {
    QMenu menu(this);
    fill(menu);
    if (!menu.isEmpty()) menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

QSize MenuChip::sizeHint() const {
    const double width = padding + QFontMetricsF(iconFont()).horizontalAdvance(symbolText(icon_)) + gap +
                         QFontMetricsF(textFont()).horizontalAdvance(text()) + gap +
                         QFontMetricsF(chevronFont()).horizontalAdvance(chevron()) + padding;
    return {int(std::ceil(width)), int(chipHeight)};
}

void MenuChip::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void MenuChip::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(disabledOpacity);
    QColor fill;
    if (isDown()) fill = theme.color(Palette::hover);
    paintPanel(painter, rect(), radius, fill, theme.color(Palette::line));

    double x = padding;
    auto draw = [&](const QFont& font, const QString& text, const QColor& ink) {
        painter.setFont(font);
        painter.setPen(ink);
        const double advance = QFontMetricsF(font).horizontalAdvance(text);
        painter.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += advance + gap;
    };
    draw(iconFont(), symbolText(icon_), theme.primaryText());
    draw(textFont(), text(), theme.primaryText());
    if (chevron_ == Chevron::atEnd)
        x = width() - padding - QFontMetricsF(chevronFont()).horizontalAdvance(chevron());
    draw(chevronFont(), chevron(), theme.secondaryText());
}

} // namespace fb
