#pragma once
// A borderless button that is one symbol image in an ink role.

#include "FernbrightMac/Core/ViewText.hpp"

#include <QAbstractButton>

#include <string>

namespace fb {

class SymbolButton : public QAbstractButton {
public:
    SymbolButton(std::string symbol, double size, Ink ink = Ink::secondary, QWidget* parent = nullptr);

    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    /// The square frame the symbol is centred in; 0 fits the glyph.
    void setFrame(int side);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double size_;
    Ink ink_;
    int frame_ = 0;
};

} // namespace fb
