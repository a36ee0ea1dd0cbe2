#pragma once
// A menu in a seat row of the Mine setup sheet: the text cut in the middle, then a chevron at the far
// end, 28 points high on the page colour, as wide as its column; a fixed cell is drawn at 60 %, without
// the chevron, and opens nothing. Also the entries every setup menu lists.

#include "FernbrightMac/Core/MineSetupView.hpp"

#include <QAbstractButton>

#include <functional>
#include <vector>

class QMenu;

namespace fb {

class SetupMenuButton : public QAbstractButton {
public:
    /// `choose` runs for the entry picked; `pick` for a model of the shared model menu.
    explicit SetupMenuButton(std::function<void(const SetupItem&)> choose,
                             std::function<void(const std::string&)> pick = nullptr,
                             QWidget* parent = nullptr);

    void render(const SetupCell& cell);
    /// The entries as they would open now.
    void fill(QMenu& into) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open();

    std::function<void(const SetupItem&)> choose_;
    std::function<void(const std::string&)> pick_;
    SetupCell cell_;
};

/// Adds a setup menu's entries, each running `choose` when picked.
void addSetupItems(QMenu& into, const std::vector<SetupItem>& items,
                   const std::function<void(const SetupItem&)>& choose);

} // namespace fb
