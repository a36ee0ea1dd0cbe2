#pragma once
// The two button styles: primary (a filled call to action) and quiet (bordered, or a square icon button).
// A chip is a `Chip`.

#include "FernbrightMac/Core/Palette.hpp"

#include <QAbstractButton>

#include <string>

class QPainter;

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
    /// the shortcut gives way first; then the title wraps to more lines where the button may grow taller
    /// (`heightForWidth`), and otherwise its end gives way.
    void setKeys(const QString& keys);
    /// Whether the shortcut is drawn; hidden, it keeps its room, so the button does not change its size.
    void setKeysShown(bool shown);
    /// A greyed button's key does nothing, so it shows no hint.
    bool keysShown() const { return !keys_.isEmpty() && keysShown_ && isEnabled(); }

    QSize sizeHint() const override;
    /// The title whole, without the shortcut.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    /// 32 points while the title fits on one line, taller for the lines of a title wrapped to `width`.
    int heightForWidth(int width) const override;
    /// The title's lines at the button's width: one, or more when it wraps.
    QStringList titleLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont titleFont() const;
    QFont iconFont() const;
    double labelWidth(bool withKeys = true) const;
    QSize padded(double label) const;
    QFont keysFont() const;
    QStringList linesAt(int width) const;
    /// A title of several lines, each centred, under the symbol's column.
    void paintLines(QPainter& painter, const QStringList& lines) const;

    Style style_;
    std::string symbol_;
    LightDark tint_ = Palette::accent;
    bool square_ = false;
    bool destructive_ = false;
    QString keys_;
    bool keysShown_ = true;
};

} // namespace fb
