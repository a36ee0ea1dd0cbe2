/*
 * Lays out the window's page by hand: sidebar, middle column, inspector, the lines and grips
 * between them, and the status bar under all three. Model changes reach the private `render`,
 * which redraws the parts the changed fields affect and then calls `place`. Resizing, showing and
 * dragging a divider also end in `place`, so the geometry is worked out in that one method.
 * Divider widths live in QSettings and are read back from there, while the model holds which side
 * columns are switched on. Pages and inspectors are bound to one record and replaced when another
 * is selected.
 */
#include "Workbench.hpp"

#include "Banner.hpp"
#include "ColumnDivider.hpp"
#include "ComposerPage.hpp"
#include "FernbrightMac/Core/BannerView.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Core/StatusBarView.hpp"
#include "Follow.hpp"
#include "Hairline.hpp"
#include "Inspector.hpp"
#include "MineGroupPage.hpp"
#include "Sidebar.hpp"
#include "StatusBar.hpp"
#include "TaskDetail.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include <utility>

namespace fb {

namespace {

// Falls back when the key is absent or its value is not a number. A stored number is returned as
// it is, without a check against the column's limits.
double stored(const char* key, double fallback) {
    bool ok = false;
    double value = QSettings().value(key).toDouble(&ok);
    return ok ? value : fallback;
}

/// A column painted in one palette colour.
class Filled : public QWidget {
public:
    explicit Filled(LightDark fill) : fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::shared().color(fill_)); }

private:
    LightDark fill_;
};

/// A page in a vertical scroll view; a column narrower than the page clips it, as the column's own
/// bounds do.
QWidget* scrolled(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is resized with the viewport, so it follows the width of the column; only its
    // height can need scrolling.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

double Workbench::storedSidebarWidth() {
    return stored("sidebarWidth", sidebarDefault);
}

double Workbench::storedInspectorWidth() {
    return stored("inspectorWidth", inspectorDefault);
}

Workbench::Workbench(AppModel& model, Desktop& desktop, std::function<void()> openSettings,
                     std::function<Date()> now, QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), openSettings_(openSettings), now_(now),
      sides_({model.showSidebar(), model.showInspector()}) {
    // `openSettings_` has already taken its copy in the initialiser list, so the parameter can be
    // moved here. `now` is copied, as the pages made later need `now_` too.
    sidebar_ = new Sidebar(model, desktop, std::move(openSettings), now, this);
    leftLine_ = new Hairline(true, this);
    rightLine_ = new Hairline(true, this);

    middle_ = new Filled(Palette::page);
    middle_->setParent(this);
    auto* stack = new QVBoxLayout(middle_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    banner_ = new Banner;
    // The banner is not hidden directly: clearing the field is a model change, which comes back
    // through `render` and draws the banner from the model.
    banner_->onDismiss = [this] { model_.banner.set(std::nullopt); };
    banner_->onStart = [this] { model_.spawn(model_.enableService()); };
    stack->addWidget(banner_);

    inspectorColumn_ = new Filled(Palette::side);
    inspectorColumn_->setParent(this);
    auto* inspectorStack = new QVBoxLayout(inspectorColumn_);
    inspectorStack->setContentsMargins(0, 0, 0, 0);

    statusLine_ = new Hairline(false, this);
    statusBar_ = new StatusBar(this);
    statusBar_->showFolder = [this](const std::string& folder) { desktop_.showFolder(folder); };

    // The width is stored before `place` runs, because `place` reads it from the settings and not
    // from the argument; the other way round the column would lag one step behind the drag.
    // `widthsChanged` comes last, when the new geometry already stands.
    leftGrip_ = new ColumnDivider(
        sidebarMinimum, sidebarMaximum, 1, [] { return storedSidebarWidth(); },
        [this](double width) {
            QSettings().setValue("sidebarWidth", width);
            place();
            if (widthsChanged) widthsChanged();
        },
        this);
    rightGrip_ = new ColumnDivider(
        inspectorMinimum, inspectorMaximum, -1, [] { return storedInspectorWidth(); },
        [this](double width) {
            QSettings().setValue("inspectorWidth", width);
            place();
            if (widthsChanged) widthsChanged();
        },
        this);

    observing_ =
        followModel(model_, this,
                    {AppModel::pSelection, AppModel::pGroupSelection, AppModel::pTasks, AppModel::pGroups,
                     AppModel::pShowSidebar, AppModel::pShowInspector, AppModel::pMode, AppModel::pBanner,
                     AppModel::pLink, AppModel::pHost, AppModel::pEngine, AppModel::pSettings,
                     AppModel::pShowArchived, AppModel::pCursor, AppModel::pServiceHeld},
                    [this](const ModelChanges& changes) { render(changes); });
    render();
}

// Starts from the stored widths and not from the columns' present geometry, so what a narrow
// window does to the columns is not carried into the next layout.
ColumnWidths Workbench::widths() const {
    return columnWidths(width(), storedSidebarWidth(), storedInspectorWidth(), model_.showSidebar(),
                        inspectorShown(model_));
}

QWidget* Workbench::page() const {
    return page_;
}

QWidget* Workbench::pageContent() const {
    if (auto* scroll = qobject_cast<QScrollArea*>(page_)) return scroll->widget();
    return page_;
}

// Draws every part whatever has changed; the constructor uses it for the first drawing.
void Workbench::render() {
    banner_->render(fb::banner(model_));
    showPage();
    showInspector();
    renderStatusBar();
    place();
}

// Redraws by field, so that a change of the cursor, for example, does not touch the page or the
// inspector.
void Workbench::render(const ModelChanges& changes) {
    if (changes.any(
            {AppModel::pBanner, AppModel::pLink, AppModel::pHost, AppModel::pEngine, AppModel::pServiceHeld}))
        banner_->render(fb::banner(model_));
    if (changes.any({AppModel::pSelection, AppModel::pGroupSelection, AppModel::pTasks, AppModel::pGroups,
                     AppModel::pShowInspector})) {
        showPage();
        showInspector();
    }
    // What the status bar counts; hidden, it draws again once Expert mode shows it.
    if (changes.any({AppModel::pMode, AppModel::pLink, AppModel::pHost, AppModel::pEngine, AppModel::pTasks,
                     AppModel::pGroups, AppModel::pSettings, AppModel::pShowArchived, AppModel::pCursor}))
        renderStatusBar();
    // Runs for every followed change: the sidebar's switch and the mode affect the geometry even
    // where nothing above was redrawn.
    place();
}

void Workbench::renderStatusBar() {
    if (model_.mode() != ViewMode::expert) return;
    statusBar_->render(fb::statusBar(model_, now_(), homeFolder(), Localizer::shared()));
}

void Workbench::showPage() {
    const auto kind = middlePage(model_);
    std::optional<UUID> id;
    if (kind == MiddlePage::task) id = model_.selection();
    if (kind == MiddlePage::group) id = model_.groupSelection();
    // The composer has no record, so its id stays empty and two composer keys are equal: the page,
    // with whatever it holds, is kept. Going from one task to another keeps the kind but changes
    // the id, so the page is replaced.
    std::pair<MiddlePage, std::optional<UUID>> key{kind, id};
    // A page stays while it shows the same record, and follows the record itself; only another record gets
    // a fresh one.
    if (pageFor_ == key && page_) return;
    pageFor_ = key;
    // Deleting the widget also takes it out of the middle column's layout. `page_` dangles until
    // the switch below assigns it, so nothing that reads it may be put in between.
    delete page_;
    switch (kind) {
    case MiddlePage::task:
        // The task detail scrolls its parts by itself.
        page_ = new TaskDetail(model_, desktop_, *id, now_);
        break;
    case MiddlePage::group:
        // The group's page scrolls its two areas by itself.
        page_ = new MineGroupPage(model_, desktop_, *id, now_);
        break;
    case MiddlePage::composer:
        page_ = scrolled(new ComposerPage(model_, openSettings_, now_));
        break;
    }
    // The stretch of 1 gives the page the height that the banner above it leaves over.
    static_cast<QVBoxLayout*>(middle_->layout())->addWidget(page_, 1);
}

void Workbench::showInspector() {
    std::optional<UUID> inspected;
    // `inspected()` is dereferenced without a check of its own, so this relies on `inspectorShown`
    // being true only while there is an inspected task.
    if (inspectorShown(model_)) inspected = model_.inspected()->id;
    // Nothing to do when the id is the same and either its inspector exists or none is wanted.
    // With no task before and none now, both are empty and the method ends here.
    if (inspected == inspected_ && (inspector_ || !inspected)) return;
    inspected_ = inspected;
    delete inspector_;
    // Reset before the early return below, so that hiding the inspector leaves no pointer to the
    // deleted widget.
    inspector_ = nullptr;
    if (!inspected) return;
    inspector_ = new Inspector(model_, desktop_, *inspected);
    inspectorColumn_->layout()->addWidget(inspector_);
}

void Workbench::fitSideColumns() {
    // Before it shows, the page's width is not the window's.
    if (!isVisible()) return;
    // The result goes into the model and not straight to the widgets, so other readers of the two
    // switches see the same columns as this page. Both are followed fields, so a change written
    // here can lead to another `render`.
    const auto shown =
        sides_.fit(width(), storedSidebarWidth(), {model_.showSidebar(), model_.showInspector()},
                   model_.inspected().has_value());
    model_.showSidebar.set(shown.sidebar);
    model_.showInspector.set(shown.inspector);
}

void Workbench::place() {
    // Must come first: it may flip the switches that `widths` and the visibility below are read
    // from.
    fitSideColumns();
    const bool expert = model_.mode() == ViewMode::expert;
    statusLine_->setVisible(expert);
    statusBar_->setVisible(expert);
    const int statusHeight = expert ? statusBar_->minimumHeight() : 0;
    // The extra 1 is the line above the status bar. With a height of 800 and a bar of 24, the
    // columns get 775, the line lies at 775 and the bar begins at 776.
    const int h = height() - (expert ? statusHeight + 1 : 0);
    const auto w = widths();
    const bool left = model_.showSidebar(), right = w.inspector > 0;
    int x = 0;
    sidebar_->setVisible(left);
    leftLine_->setVisible(left);
    leftGrip_->setVisible(left);
    if (left) {
        sidebar_->setGeometry(0, 0, int(w.sidebar), h);
        x = int(w.sidebar);
        leftLine_->setGeometry(x, 0, 1, h);
        // The grip is 9 wide around a line of 1, to be easier to catch. For a sidebar of 240 the
        // line is at 240, the grip covers 236 to 244 and the middle column starts at 241.
        leftGrip_->setGeometry(x - 4, 0, 9, h);
        x += 1;
    }
    middle_->setGeometry(x, 0, int(w.middle), h);
    x += int(w.middle);
    rightLine_->setVisible(right);
    rightGrip_->setVisible(right);
    inspectorColumn_->setVisible(right);
    if (right) {
        rightLine_->setGeometry(x, 0, 1, h);
        rightGrip_->setGeometry(x - 4, 0, 9, h);
        inspectorColumn_->setGeometry(x + 1, 0, int(w.inspector), h);
    }
    if (expert) {
        statusLine_->setGeometry(0, h, width(), 1);
        statusBar_->setGeometry(0, h + 1, width(), statusHeight);
    }
    // The grips reach 4 pixels into the columns on both sides and must lie above them to get the
    // mouse there.
    leftGrip_->raise();
    rightGrip_->raise();
}

void Workbench::resizeEvent(QResizeEvent*) {
    place();
}

void Workbench::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While the page is hidden `fitSideColumns` does nothing, so the columns are fitted here, once
    // it is visible and has its real width.
    place();
}

void Workbench::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::page));
}

void Workbench::changeEvent(QEvent* event) {
    // The status bar's view comes translated; its own texts follow the event by themselves.
    if (event->type() == QEvent::LanguageChange) renderStatusBar();
    QWidget::changeEvent(event);
}

} // namespace fb
