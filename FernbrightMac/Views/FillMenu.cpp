/*
 * Appends menu items to a QMenu as actions, with one template for both item types. The overloads
 * of enabled cover the difference between the types, and the choose function given to fill carries
 * out the item when its action is triggered.
 */
#include "FillMenu.hpp"

#include "FernbrightMac/Core/MineRow.hpp"
#include "FernbrightMac/Core/TaskMenu.hpp"
#include "Text.hpp"

namespace fb {

namespace {

// A task item is enabled exactly when it has no reason against it, while a Mine item states this
// in a field of its own.
bool enabled(const TaskMenuItem& item) {
    return !item.why;
}

bool enabled(const MineMenuItem& item) {
    return item.enabled;
}

template <class Item> QString help(const Item& item) {
    return item.why ? qs(tr(*item.why)) : QString();
}

/// The items in order, a divider as a separator; `choose` carries out the chosen one.
template <class Item, class Choose>
void fill(QMenu& menu, const std::vector<Item>& items, const Choose& choose) {
    for (const auto& item : items) {
        if (item.action == Item::Action::divider) {
            menu.addSeparator();
            continue;
        }
        auto* action = menu.addAction(menuText(qs(tr(item.label))));
        action->setEnabled(enabled(item));
        if (auto why = help(item); !why.isEmpty()) {
            action->setToolTip(why);
            // A QMenu shows no tooltips unless told to, so the first item with a reason turns them
            // on.
            menu.setToolTipsVisible(true);
        }
        // Item and choose are copied, since the list passed to fill is gone by the time an action
        // is triggered.
        QObject::connect(action, &QAction::triggered, &menu, [item, choose] { choose(item); });
    }
}

} // namespace

void fillTaskMenu(QMenu& menu, AppModel& model, const TaskRecord& task, Desktop& desktop) {
    // The task is copied into the handler, but model and desktop are held by reference and must
    // outlive the menu's actions.
    fill(menu, taskMenu(model, task, desktop.editors()),
         [task, &model, &desktop](const TaskMenuItem& item) { perform(item, task, model, desktop); });
}

void fillMineMenu(QMenu& menu, AppModel& model, const MineGroup& group, Desktop& desktop) {
    fill(menu, mineMenu(model, group),
         [group, &model, &desktop](const MineMenuItem& item) { perform(item, group, model, desktop); });
}

} // namespace fb
