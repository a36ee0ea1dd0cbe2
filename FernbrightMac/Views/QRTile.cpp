/*
 * Draws a fixed square tile in one of three forms: a symbol with a caption, a QR code on white, or
 * a dim placeholder. render() stores the tile and asks for a repaint, and paintEvent() works from
 * that stored tile alone.
 */
#include "QRTile.hpp"

#include "Inks.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace fb {

QRTile::QRTile(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
}

void QRTile::render(const PairingTile& tile) {
    // An equal tile stops here, so repeated renders cause no repaint.
    if (tile == tile_) return;
    tile_ = tile;
    setAccessibleName(qs(tile_.label));
    update();
}

void QRTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto& theme = Theme::shared();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    switch (tile_.kind) {
    case PairingTile::Kind::phone: {
        painter.fillPath(shape, theme.color(Palette::warnSoft));
        auto border = theme.color(Palette::warn);
        border.setAlphaF(0.5);
        // A one-point pen straddles its path, so the path is moved in by half a point and the
        // radius drops from 12 to 11.5.
        painter.setPen(QPen(border, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
        const QFont symbolFont = theme.symbolFont(52, QFont::Light);
        const QFont captionFont = theme.font(TextSize::body, QFont::Medium);
        const int symbolHeight = QFontMetrics(symbolFont).height();
        const int captionHeight = QFontMetrics(captionFont).height();
        // Centres symbol, 12-point gap and caption as one block: heights 60 and 16 in a tile of
        // 200 give (200 - 60 - 12 - 16) / 2 = 56.
        const int top = (height() - symbolHeight - 12 - captionHeight) / 2;
        painter.setPen(theme.primaryText());
        painter.setFont(symbolFont);
        painter.drawText(QRect(0, top, width(), symbolHeight), Qt::AlignCenter, symbolText(tile_.symbol));
        painter.setPen(theme.secondaryText());
        painter.setFont(captionFont);
        const QRect caption(8, top + symbolHeight + 12, width() - 16, captionHeight);
        painter.drawText(
            caption, Qt::AlignCenter,
            QFontMetrics(captionFont).elidedText(qs(tile_.caption), Qt::ElideRight, caption.width()));
        return;
    }
    case PairingTile::Kind::code:
        // White in every theme, since the modules are drawn black; without a code the tile stays
        // blank.
        painter.fillPath(shape, Qt::white);
        if (tile_.code) paintCode(painter, *tile_.code);
        return;
    case PairingTile::Kind::placeholder: {
        painter.fillPath(shape, theme.color(Palette::raise));
        painter.setPen(inkColor(Ink::tertiary));
        painter.setFont(theme.symbolFont(40));
        painter.drawText(rect(), Qt::AlignCenter, symbolText("qrcode"));
        return;
    }
    }
}

/// Scaled without interpolation to fill the room inside the margin: every module edge on a whole device
/// pixel, so each module stays a sharp square, one pixel wider than its neighbour at most.
void QRTile::paintCode(QPainter& painter, const QRModules& code) const {
    const double ratio = devicePixelRatioF();
    const double room = (side - 2 * margin) * ratio;
    // Rounds in device pixels, then converts back. At ratio 1, with margin 10, room 200 and 29
    // modules, the edges fall at 10, 17, 24, 31, 38 and 44, so modules are 7 or 6 wide. Neighbours
    // share an edge, which leaves no gap between them.
    auto edge = [&](int module) { return (std::round(margin * ratio + room * module / code.width)) / ratio; };
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            if (code.at(x, y))
                painter.drawRect(QRectF(QPointF(edge(x), edge(y)), QPointF(edge(x + 1), edge(y + 1))));
}

} // namespace fb
