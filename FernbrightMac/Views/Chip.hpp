#pragma once
// A chip: a symbol and a title in a rounded box with a 1-point border, of its natural width. The small
// chip (26 points, filled) is a toggle or a command, the selected or switched-on one in the accent; the
// menu chip (32 points, clear) stands for a menu and ends in what follows its title.

#include <QAbstractButton>

#include <cstdint>
#include <string>

namespace fb {

class Chip : public QAbstractButton {
public:
    /// A small chip; `symbol` is a symbol name, or empty for a title alone.
    explicit Chip(const QString& title = {}, std::string symbol = {}, QWidget* parent = nullptr);

    void setSymbol(std::string symbol);
    /// A chip that is the selected or switched-on one.
    void setActive(bool active);
    bool isActive() const { return active_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    enum class Size : std::uint8_t { small, menu };
    Chip(Size size, QWidget* parent);

    const std::string& symbol() const { return symbol_; }
    /// The width of what follows the title, and its drawing from `x` on.
    virtual double trailingWidth() const { return 0; }
    virtual void paintTrailing(QPainter&, double) const {}

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont iconFont() const;
    /// The symbol's width: a fixed box on a small chip, its own on a menu chip.
    double iconWidth() const;
    /// The symbol, the title and what follows, with the gaps between them.
    double labelWidth() const;

    Size size_;
    std::string symbol_;
    bool active_ = false;
};

} // namespace fb
