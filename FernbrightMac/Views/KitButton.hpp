#pragma once
// The two button styles: primary (a filled call to action) and quiet (bordered, or a square icon button).
// A chip is a `Chip`.

#include "FernbrightMac/Core/Palette.hpp"

#include <QAbstractButton>

#include <string>

namespace fb {

class KitButton : public QAbstractButton {
public:
    enum class Style : std::uint8_t { primary, quiet };

    /// `symbol` is a symbol name, or empty for a title alone.
    KitButton(Style style, const QString& title, std::string symbol = {}, QWidget* parent = nullptr);

    void setSymbol(std::string symbol);
    /// The fill of a primary button.
    void setTint(LightDark tint);
    /// A quiet button exactly 32 × 32.
    void setSquare(bool square);
    /// A quiet button whose action removes something: its title in the bad colour.
    void setDestructive(bool destructive);
    bool isDestructive() const { return destructive_; }
    /// A keyboard shortcut shown after the title, 8 points from it. In a button narrower than its label
    /// the shortcut gives way first, then the title's end.
    void setKeys(const QString& keys);

    QSize sizeHint() const override;
    /// The title whole, without the shortcut.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont titleFont() const;
    QFont iconFont() const;
    double labelWidth(bool withKeys = true) const;
    QSize padded(double label) const;
    QFont keysFont() const;

    Style style_;
    std::string symbol_;
    LightDark tint_ = Palette::accent;
    bool square_ = false;
    bool destructive_ = false;
    QString keys_;
};

} // namespace fb
