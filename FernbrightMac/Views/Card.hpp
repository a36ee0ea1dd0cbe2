#pragma once
// The card that frames a group of content.

#include "FernbrightMac/Core/Palette.hpp"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace fb {

/// Content stacked 12 points apart, padded 16, on a rounded rectangle (radius 12) filled with `soft`
/// (else the raised colour) and bordered in `tint` (else the line colour).
class Card : public QWidget {
public:
    explicit Card(std::optional<LightDark> tint = std::nullopt, std::optional<LightDark> soft = std::nullopt,
                  QWidget* parent = nullptr);

    void add(QWidget* part);
    QVBoxLayout* stack() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<LightDark> tint_, soft_;
    QVBoxLayout* stack_;
};

} // namespace fb
