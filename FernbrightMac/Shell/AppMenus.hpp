#pragma once
// The menu bar's File, View and Task menus. Titles follow the interface language and enabled states the
// model; Command shortcuts of the original are Ctrl here and Option is Alt. No shortcut needs the Super
// key, which the desktop keeps for itself: Control+Command S is Ctrl+Alt+S, beside Ctrl+Alt+I.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <optional>
#include <vector>

namespace fb {

class AppMenus {
public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
        /// Adds the selected task's own items to the Task menu; none until they exist.
        std::function<void(QMenu&, const TaskRecord&)> taskItems;
    };

    AppMenus(QMenuBar& bar, AppModel& model, Actions actions);

    /// Puts the focus in the composer's prompt, once New Task has brought the composer up; set by the app.
    std::function<void()> focusComposer;

    /// Sets every title and enabled state from the model's menu view and the language now.
    void render();
    /// Lets Ctrl+, and Ctrl+Q work while `window`, a window without the menu bar, has the focus.
    void shareKeys(QWidget& window);

    QMenu file, view, task;

private:
    /// Whether an item's command goes to the service, and so waits for it to answer.
    enum class Sends : bool { nothing, command };
    QAction* add(QMenu& menu, QKeySequence keys, std::function<void()> effect, Sends sends = Sends::nothing);
    void fillTaskMenu();

    AppModel& model;
    Actions actions;
    QAction *newTask, *newGroup, *addRepository, *settings, *quitApp;
    QAction *simple, *pro, *expert, *taskList, *changes;
    QAction *jump, *next, *combine, *queue, *stopAll;
    /// The selected task's "Accept Result" while the Task menu shows it.
    QAction* accept = nullptr;
    /// Every item made with `Sends::command`: each says why it is off while the service does not answer.
    std::vector<QAction*> sending;
};

} // namespace fb
