/*
 * Builds the main window's toolbar and a stack of pages, and keeps both in step with the model.
 * Model changes arrive at render(), which sends link and host changes to choosePage() and the
 * others to renderToolbar(). The buttons and the mode picker change the model and leave their own
 * look alone; it follows when the change comes back. The workbench joins the stack the first time
 * the model calls for it, and the toolbar is visible only with it.
 */
#include "MainWindow.hpp"

#include "ComposerPage.hpp"
#include "ConnectingPage.hpp"
#include "FBCore/Product.hpp"
#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Core/MenuCommands.hpp"
#include "FernbrightMac/Core/RootView.hpp"
#include "Follow.hpp"
#include "KitButton.hpp"
#include "LanguageSegments.hpp"
#include "ModePicker.hpp"
#include "OnboardingPage.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "UnreachablePage.hpp"
#include "WindowSheets.hpp"
#include "Workbench.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolBar>

namespace fb {

MainWindow::MainWindow(AppModel& model, Localizer& localizer, Desktop& desktop, std::function<Date()> now,
                       QWidget* parent)
    : QMainWindow(parent), model_(model), desktop_(desktop), now_(std::move(now)) {
    setWindowTitle(qs(Product::name));
    setMinimumSize(860, 540);
    resize(1200, 760);
    toolbar_ = addToolBar("main");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // Hides the toolbar's entry in the main window's own context menu, where it could otherwise be
    // switched off.
    toolbar_->toggleViewAction()->setVisible(false);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(Space::s, Space::xxs, Space::s, Space::xxs);
    row->setSpacing(Space::s);
    sidebarToggle_ = new KitButton(KitButton::Style::quiet, {}, "sidebar.left");
    sidebarToggle_->setSquare(true);
    segments_ = new LanguageSegments(localizer);
    picker_ = new ModePicker;
    picker_->picked = [this](ViewMode mode) { model_.setMode(mode); };
    inspectorToggle_ = new KitButton(KitButton::Style::quiet, {}, "sidebar.right");
    inspectorToggle_->setSquare(true);
    row->addWidget(sidebarToggle_);
    row->addWidget(segments_);
    row->addStretch(1);
    row->addWidget(picker_);
    row->addWidget(inspectorToggle_);
    toolbar_->addWidget(bar);

    onboarding_ = new OnboardingPage(model);
    unreachable_ = new UnreachablePage(model);
    connecting_ = new ConnectingPage;
    pages_ = new QStackedWidget;
    for (QWidget* page : {static_cast<QWidget*>(onboarding_), static_cast<QWidget*>(unreachable_),
                          static_cast<QWidget*>(connecting_)})
        pages_->addWidget(page);
    setCentralWidget(pages_);
    sheets_ = new WindowSheets(model, *this);

    connect(sidebarToggle_, &QAbstractButton::clicked, this,
            [this] { model_.showSidebar.set(!model_.showSidebar()); });
    connect(inspectorToggle_, &QAbstractButton::clicked, this, [this] { toggleChanges(model_); });
    // Every property in this list has to appear in one of the two sets in render() too, or its
    // change arrives and does nothing.
    observing_ = followModel(model_, this,
                             {AppModel::pLink, AppModel::pHost, AppModel::pMode, AppModel::pShowSidebar,
                              AppModel::pSelection, AppModel::pGroupSelection, AppModel::pShowInspector,
                              AppModel::pTasks, AppModel::pGroups},
                             [this](const ModelChanges& changes) { render(changes); });
    // The subscription reports changes, so the first state is drawn here by hand.
    renderToolbar();
    choosePage();
}

// The two tests are independent: one batch holding both a host and a mode change updates the page
// and the toolbar.
void MainWindow::render(const ModelChanges& changes) {
    if (changes.any({AppModel::pLink, AppModel::pHost})) choosePage();
    if (changes.any({AppModel::pMode, AppModel::pShowSidebar, AppModel::pSelection, AppModel::pGroupSelection,
                     AppModel::pShowInspector, AppModel::pTasks, AppModel::pGroups}))
        renderToolbar();
}

QWidget* MainWindow::page() const {
    return pages_->currentWidget();
}

void MainWindow::focusComposer() {
    if (!workbench_) return;
    // Does nothing when the workbench shows some other page, as the cast then gives null.
    if (auto* composer = dynamic_cast<ComposerPage*>(workbench_->pageContent())) composer->focusPrompt();
}

void MainWindow::choosePage() {
    const auto chosen = rootPage(model_);
    using enum RootPage::Kind;
    switch (chosen.kind) {
    case onboarding:
        pages_->setCurrentWidget(onboarding_);
        break;
    case unreachable:
        pages_->setCurrentWidget(unreachable_);
        break;
    case connecting:
        pages_->setCurrentWidget(connecting_);
        break;
    case workbench:
        // Built once and kept, so going to another page and back shows the same workbench.
        if (!workbench_) buildWorkbench();
        pages_->setCurrentWidget(workbench_);
        break;
    }
    // In this function, workbench is the page kind brought in by using enum, which hides the
    // member function of that name.
    toolbar_->setVisible(chosen.kind == workbench);
}

void MainWindow::buildWorkbench() {
    workbench_ = new Workbench(
        model_, desktop_,
        [this] {
            // Looked up at the call, so openSettings may be set after the workbench is built.
            if (openSettings) openSettings();
        },
        now_);
    // The language segments' width is derived from the stored sidebar width, so it has to be
    // worked out again when the columns change.
    workbench_->widthsChanged = [this] { renderToolbar(); };
    pages_->addWidget(workbench_);
}

void MainWindow::renderToolbar() {
    const bool shown = model_.showSidebar();
    sidebarToggle_->setAccessibleName(qs(fb::tr("Sidebar")));
    sidebarToggle_->setToolTip(qs(fb::tr(shown ? "Hide the task list" : "Show the task list")));
    segments_->setVisible(shown);
    segments_->setFixedWidth(int(languageSegmentsWidth(Workbench::storedSidebarWidth())));
    picker_->render(model_.mode());
    inspectorToggle_->setAccessibleName(qs(fb::tr("Changes")));
    inspectorToggle_->setToolTip(qs(fb::tr("Show changes and checks for this task")));
    // Off while the model has nothing to inspect, which is why selection and task changes also
    // lead here.
    inspectorToggle_->setEnabled(model_.inspected().has_value());
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) renderToolbar();
    QMainWindow::changeEvent(event);
}

} // namespace fb
