#pragma once
// A composer menu: a chip (symbol, text, chevron) that opens the menu's entries when pressed.

#include "FernbrightMac/Core/ComposerMenu.hpp"

#include <QAbstractButton>

#include <functional>

class QMenu;

namespace fb {

class ComposerMenuButton : public QAbstractButton {
public:
    /// `choose` runs the action of the entry the user picks.
    explicit ComposerMenuButton(std::function<void(const ComposerAction&)> choose, QWidget* parent = nullptr);

    /// Shows this menu from now on; an unchanged menu changes nothing.
    void present(const ComposerMenu& menu);
    const ComposerMenu& menu() const { return menu_; }
    /// The entries as they would open now.
    void fill(QMenu& into) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void open();

    std::function<void(const ComposerAction&)> choose_;
    ComposerMenu menu_;
};

} // namespace fb
