#pragma once
// A menu's chip: a symbol, the text and a chevron in a 32-point bordered box of its natural width. Pressed,
// it opens the entries the menu it stands for fills in.

#include "Chip.hpp"

#include <cstdint>
#include <string>
#include <string_view>

class QMenu;

namespace fb {

class MenuChip : public Chip {
public:
    /// Where the chevron goes: a gap after the text, or against the far padding. At the chip's natural
    /// width the two are apart by less than a point, which the glyph's smoothing still shows.
    enum class Chevron : std::uint8_t { afterText, atEnd };

    explicit MenuChip(Chevron chevron = Chevron::afterText, QWidget* parent = nullptr);

    /// The entries as they would open now.
    virtual void fill(QMenu& into) const = 0;

    /// The fonts of a menu's text and of its chevron, and the chevron, which every menu control shares.
    static QFont textFont();
    static QFont chevronFont();
    static QString chevron();

protected:
    /// Shows the symbol and the text, read as `accessibility` (the text when empty), with `help` as its
    /// tooltip.
    void setChip(std::string_view icon, const std::string& text, const std::string& accessibility,
                 const std::string& help);

    double trailingWidth() const override;
    void paintTrailing(QPainter& painter, double x) const override;

private:
    void open();

    Chevron chevron_;
};

} // namespace fb
