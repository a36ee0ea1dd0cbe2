/*
 * Draws one cell of the setup sheet as a button and opens its entries as a menu. render stores the
 * cell, and painting, clicking and fill all read from that copy, so the menu matches what is on
 * show. Entries run choose, while names from the model list run pick. addSetupItems stands apart
 * from the class so that other setup menus can list their entries in the same way.
 */
#include "SetupMenuButton.hpp"

#include "FocusRing.hpp"
#include "MenuChip.hpp"
#include "ModelChoicesMenu.hpp"
#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <map>

namespace fb {

namespace {

/// The padding at either end, the gap before the chevron, the cell's height and its corners' radius.
constexpr double padding = 9, gap = Space::xs, cellHeight = 28, radius = 7;
/// A fixed value shows faded.
constexpr double fixedOpacity = 0.6;

} // namespace

void addSetupItems(QMenu& into, const std::vector<SetupItem>& items,
                   const std::function<void(const SetupItem&)>& choose) {
    for (const auto& item : items) {
        if (item.divider) {
            into.addSeparator();
            continue;
        }
        auto* action = into.addAction(menuText(qs(item.text)));
        action->setEnabled(item.enabled);
        // The callback and the item are copied into the action, so a render that replaces the cell
        // while the menu is open does not change what the entry does. The menu is the context, so
        // the connection ends with it.
        QObject::connect(action, &QAction::triggered, &into, [choose, item] { choose(item); });
    }
}

SetupMenuButton::SetupMenuButton(std::function<void(const SetupItem&)> choose,
                                 std::function<void(const std::string&)> pick, QWidget* parent)
    : QAbstractButton(parent), choose_(std::move(choose)), pick_(std::move(pick)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

void SetupMenuButton::render(const SetupCell& cell) {
    // An equal cell costs no layout or repaint, so callers may render as often as they like.
    if (cell == cell_) return;
    cell_ = cell;
    setText(qs(cell_.text));
    // Without a name of its own, the cell is announced by its visible text.
    setAccessibleName(qs(cell_.accessibility.empty() ? cell_.text : cell_.accessibility));
    setPlainToolTip(this, qs(cell_.help));
    setCursor(cell_.fixed ? Qt::ArrowCursor : Qt::PointingHandCursor);
    updateGeometry();
    update();
}

void SetupMenuButton::fill(QMenu& into) const {
    addSetupItems(into, cell_.items, choose_);
    // The shared model menu needs both names to list and a callback to run; a button made without
    // pick leaves it out.
    if (cell_.models.empty() || !pick_) return;
    std::vector<std::string> names;
    std::map<std::string, QString> labels;
    for (const auto& [name, text] : cell_.models) {
        names.push_back(name);
        labels.emplace(name, qs(text));
    }
    // The labels are copied into the lambda, since the map is gone once fill returns. The lookup
    // throws for a name outside the list, so names and labels are filled in the same loop.
    addModelChoices(
        into, names, [labels](const std::string& name) { return labels.at(name); }, pick_);
}

void SetupMenuButton::open() {
    if (cell_.fixed) return;
    QMenu menu(this);
    fill(menu);
    // exec returns once the menu has closed, which is why the menu can live on the stack. A cell
    // with no entries opens nothing.
    if (!menu.isEmpty()) menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

QSize SetupMenuButton::sizeHint() const {
    // The vertical size policy is Fixed, so this height holds; the width is a starting point that
    // the column may stretch, or shrink to the 40 of minimumSizeHint.
    return {160, int(cellHeight)};
}

QSize SetupMenuButton::minimumSizeHint() const {
    return {40, int(cellHeight)};
}

void SetupMenuButton::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the panel, border and text of a fixed cell fade together.
    if (cell_.fixed) painter.setOpacity(fixedOpacity);
    QColor fill = theme.color(Palette::page);
    if (isDown()) fill = theme.color(Palette::hover);
    paintPanel(painter, rect(), radius, fill, theme.color(Palette::line));
    if (showsFocus(*this)) drawFocusRing(painter, roundedInside(rect(), radius));
    const auto chevron = MenuChip::chevron();
    const auto textFont = MenuChip::textFont(), chevronFont = MenuChip::chevronFont();
    // A fixed value opens no menu, so it shows no chevron either.
    const bool menu = !cell_.fixed;
    const double chevronWidth = QFontMetricsF(chevronFont).horizontalAdvance(chevron);
    // What is left for the text after both paddings and, with a menu, the chevron and its gap. A
    // fixed cell 160 wide leaves 142; a cell too narrow leaves 0, not a negative width.
    const double room = std::max(width() - padding - (menu ? chevronWidth + gap : 0) - padding, 0.0);
    painter.setFont(textFont);
    painter.setPen(cell_.dim || cell_.fixed ? theme.secondaryText() : theme.primaryText());
    const auto shown = QFontMetricsF(textFont).elidedText(text(), Qt::ElideMiddle, room);
    painter.drawText(QRectF(padding, 0, room + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (!menu) return;
    painter.setFont(chevronFont);
    painter.setPen(theme.secondaryText());
    painter.drawText(QRectF(width() - padding - chevronWidth, 0, chevronWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, chevron);
}

} // namespace fb
