/*
 * Fills a context menu from a computed list of items, for a task or for a Mine group. Dividers
 * become separators, and every other item becomes an action that hands the item to perform() when
 * triggered.
 */
#include "TaskMenuView.hpp"

#include "FernbrightMac/Core/MineRow.hpp"
#include "FernbrightMac/Core/TaskMenu.hpp"
#include "Text.hpp"

namespace fb {

void fillTaskMenu(QMenu& menu, AppModel& model, const TaskRecord& task, Desktop& desktop) {
    const auto path = qgetenv("PATH").toStdString();
    for (const auto& item : taskMenu(model, task, installedEditors(path))) {
        if (item.action == TaskMenuItem::Action::divider) {
            menu.addSeparator();
            continue;
        }
        auto* action = menu.addAction(menuText(qs(tr(item.label))));
        // Item and task are copied, since the list is gone once this function returns. The model
        // and desktop are held by reference and must outlive the menu, whose destruction ends the
        // connection.
        QObject::connect(action, &QAction::triggered, &menu,
                         [item, task, &model, &desktop] { perform(item, task, model, desktop); });
    }
}

void fillMineMenu(QMenu& menu, AppModel& model, const MineGroup& group, Desktop& desktop) {
    for (const auto& item : mineMenu(group)) {
        if (item.action == MineMenuItem::Action::divider) {
            menu.addSeparator();
            continue;
        }
        auto* action = menu.addAction(menuText(qs(tr(item.label))));
        action->setEnabled(item.enabled);
        QObject::connect(action, &QAction::triggered, &menu,
                         [item, group, &model, &desktop] { perform(item, group, model, desktop); });
    }
}

} // namespace fb
