#pragma once
// The pairing sheet's 200-point square: the asking phone, the QR code on white, or a placeholder.

#include "FernbrightMac/Core/PairingController.hpp"

#include <QWidget>

namespace fb {

class QRTile : public QWidget {
public:
    static constexpr int side = 200;
    /// White around the code.
    static constexpr int margin = 10;

    explicit QRTile(QWidget* parent = nullptr);

    void render(const PairingTile& tile);
    const PairingTile& tile() const { return tile_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCode(QPainter& painter, const QRModules& code) const;

    PairingTile tile_;
};

} // namespace fb
