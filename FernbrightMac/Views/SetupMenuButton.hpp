#pragma once
// A menu of the Mine setup sheet. As a chip (the choices under the team table): a symbol, the text and a
// chevron in a 32-point bordered box of its natural width. As a cell (a seat row's control): the text
// cut in the middle, then a chevron at the far end, 28 points high on the page colour, as wide as its
// column; a fixed cell is drawn at 60 %, without the chevron, and opens nothing.

#include "FernbrightMac/Core/MineSetupView.hpp"

#include <QAbstractButton>

#include <functional>

class QMenu;

namespace fb {

class SetupMenuButton : public QAbstractButton {
public:
    enum class Look : std::uint8_t { chip, cell };
    /// `choose` runs for the entry picked; `pick` for a model of the shared model menu.
    SetupMenuButton(Look look, std::function<void(const SetupItem&)> choose,
                    std::function<void(const std::string&)> pick = nullptr, QWidget* parent = nullptr);

    void present(const SetupCell& cell);
    void present(const SetupChoice& choice);
    /// The entries as they would open now.
    void fill(QMenu& into) const;
    const SetupCell& cell() const { return cell_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open();

    Look look_;
    std::function<void(const SetupItem&)> choose_;
    std::function<void(const std::string&)> pick_;
    SetupCell cell_;
    std::string icon_;
};

} // namespace fb
