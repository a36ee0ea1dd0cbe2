#pragma once
// Containers of the view kit: a scroll view only when asked for, and the card that frames a group of
// content.

#include "FernbrightMac/Core/Palette.hpp"

#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace fb {

/// Resizes a window to its content at once, also smaller: every layout in it first takes in rows just
/// taken away, else the window's minimum size from before keeps it as high as it was.
void fitWindowToContent(QWidget& window);
/// The content in a vertical scroll view when `on`, else the content itself.
QWidget* maybeScroll(bool on, QWidget* content);
/// A frameless scroll view on its column's own colour, with thin scroll bars and no arrows.
QScrollArea* plainScrollArea();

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
