/*
 * Builds the File, View and Task menus once and keeps a pointer to each item, so that later only
 * titles and states change. The constructor makes the items through add, then fillTaskMenu and
 * render bring them in line with the model. Opening the Task menu empties and refills it from the
 * current selection, ending in render, which may also be called alone after a change of language
 * or model.
 */
#include "AppMenus.hpp"

#include "FernbrightMac/Core/MenuCommands.hpp"

namespace fb {

namespace {

// Looked up afresh at every call, so another render is enough to change the language of all
// titles.
QString text(const Loc& key) {
    return QString::fromStdString(tr(key));
}

} // namespace

AppMenus::AppMenus(QMenuBar& bar, AppModel& model, Actions given) : model(model), actions(std::move(given)) {
    bar.addMenu(&file);
    bar.addMenu(&view);
    bar.addMenu(&task);

    // Captures `this` rather than the model alone because focusComposer is read when the item is
    // triggered: it may be set after construction, and while empty it is skipped. Both selections
    // are cleared before the focus moves.
    newTask = add(file, QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        this->model.selectGroup(std::nullopt);
        this->model.select(std::nullopt);
        if (focusComposer) focusComposer();
    });
    newGroup =
        add(file, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N), [&model] { model.miningSetup.set(true); });
    addRepository = add(file, QKeySequence(Qt::CTRL | Qt::Key_O), [&model] { model.addRepository(); });
    file.addSeparator();
    // Goes through the member, since `given` has been moved from. Neither openSettings nor quit is
    // tested before the call, so both must be set; only taskItems may be left empty.
    settings = add(file, QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { actions.openSettings(); });
    file.addSeparator();
    quitApp = add(file, QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { actions.quit(); });

    simple = add(view, QKeySequence(Qt::CTRL | Qt::Key_1), [&model] { model.setMode(ViewMode::simple); });
    pro = add(view, QKeySequence(Qt::CTRL | Qt::Key_2), [&model] { model.setMode(ViewMode::pro); });
    expert = add(view, QKeySequence(Qt::CTRL | Qt::Key_3), [&model] { model.setMode(ViewMode::expert); });
    view.addSeparator();
    taskList = add(view, QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_S),
                   [&model] { model.showSidebar.set(!model.showSidebar()); });
    changes = add(view, QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_I), [&model] { toggleChanges(model); });

    // The Task menu's own actions live as long as the menus; it is filled afresh each time it opens.
    jump = add(task, QKeySequence(Qt::CTRL | Qt::Key_K), [&model] { model.palette.set(true); });
    // The target is worked out at the moment of triggering; with none, nothing happens.
    next = add(task, QKeySequence(Qt::CTRL | Qt::Key_J), [&model] {
        if (auto target = nextThatNeedsYou(model.needsYou(), model.selection())) model.bringUp(*target);
    });
    // Combining ends in a command; the sheet is no use while none can be sent.
    combine = add(
        task, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M), [&model] { model.combining.set(true); },
        Sends::command);
    // The empty key sequence leaves the item without a shortcut.
    queue = add(
        task, {}, [&model] { model.toggleQueue(); }, Sends::command);
    stopAll = add(
        task, {}, [&model] { model.spawn(model.stopAll()); }, Sends::command);
    accept = add(
        task, {},
        [&model] {
            // Asked again here because the enabled state dates from the last render, and the
            // selection or the task may have changed since.
            if (auto selected = model.selected(); selected && menuCommands(model).canAccept)
                model.accept(*selected);
        },
        Sends::command);
    QObject::connect(&task, &QMenu::aboutToShow, &task, [this] { fillTaskMenu(); });
    // add has already put "Accept Result" into the menu; this first fill takes it out unless the
    // selected task has a result to accept.
    fillTaskMenu();
    render();
}

QAction* AppMenus::add(QMenu& menu, QKeySequence keys, std::function<void()> effect, Sends sends) {
    // Owned by `file` whatever menu shows it: QMenu::clear deletes actions its menu owns, so with
    // `task` as the parent the first refill would leave the stored pointers dangling.
    auto* action = new QAction(&file);
    action->setShortcut(keys);
    QObject::connect(action, &QAction::triggered, &file, [effect = std::move(effect)] { effect(); });
    menu.addAction(action);
    if (sends == Sends::command) sending.push_back(action);
    return action;
}

void AppMenus::shareKeys(QWidget& window) {
    // These are the same actions, not copies, so titles and shortcuts stay in step with the menu
    // bar.
    window.addActions({settings, quitApp});
}

void AppMenus::fillTaskMenu() {
    // Clearing deletes only the items made here, which the menu owns; its own actions are put back.
    task.clear();
    if (auto selected = model.selected()) {
        // acceptResult decides whether the item is there at all, canAccept in render whether it
        // can be used.
        if (menuCommands(model).acceptResult) task.addAction(accept);
        if (actions.taskItems) {
            actions.taskItems(task, *selected);
            task.addSeparator();
        }
    }
    task.addActions({jump, next, combine});
    task.addSeparator();
    task.addActions({queue, stopAll});
    render();
}

void AppMenus::render() {
    // Read once, so that all titles and states come from the same moment.
    const auto shown = menuCommands(model);
    file.setTitle(text("File"));
    view.setTitle(text("View"));
    task.setTitle(text("Task"));

    newTask->setText(text("New Task"));
    newGroup->setText(text("New Mine Group…"));
    newGroup->setEnabled(shown.newGroup);
    addRepository->setText(text("Add Repository…"));
    settings->setText(text("Settings…"));
    quitApp->setText(text("Quit Fern Bright"));

    simple->setText(text("Simple"));
    pro->setText(text("Pro"));
    expert->setText(text("Expert"));
    taskList->setText(text(shown.taskList));
    changes->setText(text(shown.changes));

    accept->setText(text("Accept Result"));
    accept->setEnabled(shown.canAccept);
    jump->setText(text("Jump to Task…"));
    next->setText(text("Next Task That Needs You"));
    next->setEnabled(shown.next);
    combine->setText(text("Combine Results…"));
    combine->setEnabled(shown.combine);
    queue->setText(text(shown.queue));
    queue->setEnabled(shown.canQueue);
    stopAll->setText(text("Stop All Tasks"));
    stopAll->setEnabled(shown.stopAll);
    const QString why = shown.why ? text(*shown.why) : QString();
    for (auto* action : sending)
        action->setToolTip(why);
    // Qt falls back to an action's text when its tool tip is empty, so tips are switched on only
    // while there is a reason to show.
    task.setToolTipsVisible(shown.why.has_value());
}

} // namespace fb
