// The inspector at the smallest window: in every view mode, tab and language nothing in it is wider than
// its column, long values without break places show whole, and the first file's diff shows every line.
// And the review card's buttons at the smallest window: whole, on rows of their own when needed.
#include "DetailShots.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Views/Card.hpp"
#include "FernbrightMac/Views/Inspector.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LabeledValue.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/PatchBlock.hpp"
#include "FernbrightMac/Views/StateCardSlot.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"

#include <QScrollBar>
#include <QSettings>
#include <QTest>

namespace fb::testing_app {
namespace {

const QSize smallWindow{860, 540};

const AppLanguage fitLanguages[] = {AppLanguage::english, AppLanguage::japanese, AppLanguage::korean};

std::string languageName(AppLanguage language) {
    return language == AppLanguage::japanese ? "ja" : language == AppLanguage::korean ? "ko" : "en";
}

/// The main window at the smallest size showing a finished task, its changes loaded, the inspector open;
/// there it shows without the task list, which gives way to it.
struct InspectedWindow {
    ScreenHarness h;
    RecordingDesktop desktop;
    std::unique_ptr<MainWindow> window;

    InspectedWindow(TaskState state, ViewMode mode, InspectorTab tab, bool checked = true,
                    bool taskList = false) {
        for (const char* key : {"expertFoldClosed.actions", "expertFoldClosed.details",
                                "expertFoldClosed.checks", "expertFoldClosed.changes"})
            QSettings().remove(key);
        h.model.host.set(HostInfo{});
        h.model.setMode(mode);
        h.model.showInspector.set(true);
        h.model.showSidebar.set(taskList);
        h.model.inspectorTab.set(tab);
        h.model.projects.set({project(200, "fern-web", "npm test")});
        auto t = shotTask(state);
        t.branch = "fern/1-add-retry-to-the-sync-client-and-the-release-notes-list";
        if (!checked) t.verification.reset();
        h.put(std::vector{t});
        h.model.select(t.id);
        DiffReply diff;
        for (const auto* path : {"src/sync/client.ts", "src/sync/retry.ts"}) {
            FileDiff file;
            file.path = path;
            file.status = "M";
            file.additions = 2;
            file.deletions = 1;
            file.patch =
                "@@ -40,3 +40,4 @@\n context\n-  return fetch(url);\n+  return withRetry(url);\n+  // "
                "tried five times";
            diff.files.push_back(file);
        }
        h.model.diff.set(diff);
        window =
            std::make_unique<MainWindow>(h.model, Localizer::shared(), desktop, [] { return detailShot; });
        window->resize(smallWindow);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(h);
    }

    template <class W> W* first() const {
        auto found = childrenOf<W>(*window);
        return found.empty() ? nullptr : found.front();
    }
};

QRect frameIn(const QWidget& widget, const QWidget& ancestor) {
    return QRect(widget.mapTo(&ancestor, QPoint(0, 0)), widget.size());
}

/// Whether `widget` lies in a view that scrolls sideways, where the user can reach what is past its edge.
bool scrollsSideways(const QWidget& widget, const QWidget& top) {
    for (auto* parent = widget.parentWidget(); parent && parent != &top; parent = parent->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent);
            area && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
            area->viewport() != &widget)
            return true;
    return false;
}

TEST(InspectorFit, NothingInTheInspectorIsWiderThanItsColumnAtTheSmallestWindow) {
    snapshotStudio();
    auto& localizer = Localizer::shared();
    for (auto language : fitLanguages) {
        localizer.setLanguage(language);
        for (auto mode : {ViewMode::simple, ViewMode::pro, ViewMode::expert})
            for (auto tab : {InspectorTab::changes, InspectorTab::checks, InspectorTab::details}) {
                // Expert shows every section at once.
                if (mode == ViewMode::expert && tab != InspectorTab::changes) continue;
                InspectedWindow shown(TaskState::reviewReady, mode, tab);
                auto* inspector = shown.first<Inspector>();
                ASSERT_NE(inspector, nullptr);
                const std::string where = "mode " + std::to_string(int(mode)) + ", tab " +
                                          std::to_string(int(tab)) + ", " + languageName(language);
                const int column = inspector->width();
                for (auto* widget : inspector->findChildren<QWidget*>()) {
                    if (!widget->isVisibleTo(inspector) || scrollsSideways(*widget, *inspector)) continue;
                    const QRect frame = frameIn(*widget, *inspector);
                    EXPECT_GE(frame.left(), 0) << where << ": " << widget->metaObject()->className();
                    EXPECT_LE(frame.right(), column - 1)
                        << where << ": a " << widget->metaObject()->className() << " reaches "
                        << frame.right() + 1 - column << " points past the column";
                }
                // A value without break places (the task's ID) wraps: every line of every value shows.
                for (auto* field : childrenOf<LabeledValue>(*inspector)) {
                    if (!field->isVisibleTo(inspector)) continue;
                    const auto* value = field->valueLabel();
                    EXPECT_GE(value->height(), value->heightForWidth(value->width()))
                        << where << ": the value of " << field->nameLabel()->text().toStdString()
                        << " is cut";
                }
                if (tab == InspectorTab::changes) {
                    auto* block = shown.first<PatchBlock>();
                    ASSERT_NE(block, nullptr) << where;
                    EXPECT_EQ(block->verticalScrollBar()->maximum(), 0)
                        << where << ": the first file's last line lies under the sideways bar";
                }
            }
    }
    localizer.setLanguage(AppLanguage::english);
}

TEST(InspectorFit, TheTasksWholeIDCanBeSelectedAndCopiedInTheNarrowestInspector) {
    snapshotStudio();
    // The inspector at its narrowest: beside the task list, leaving the middle column what it keeps.
    InspectedWindow shown(TaskState::reviewReady, ViewMode::pro, InspectorTab::details, true, true);
    shown.window->resize(int(sidebarDefault + middleKept + inspectorMinimum), smallWindow.height());
    settle(shown.h);
    shown.h.model.showInspector.set(true);
    settle(shown.h);
    const QString id = QString::fromStdString(shown.h.model.selected()->id.string());
    const LabeledValue* row = nullptr;
    for (auto* field : childrenOf<LabeledValue>(*shown.window))
        if (field->valueLabel()->text() == id) row = field;
    ASSERT_NE(row, nullptr) << "the Details pane shows the whole ID";
    EXPECT_GT(row->valueLabel()->height(), row->valueLabel()->fontMetrics().height()) << "on two lines";
    auto* value = row->valueLabel();
    value->setFocus();
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(value->selectedText(), id);
}

/// Whether the lines a button shows hold its whole title.
bool showsWholeTitle(const KitButton& button) {
    const auto lines = button.titleLines();
    if (lines.size() == 1) return button.width() >= button.minimumSizeHint().width();
    QString joined = lines.join(""), title = button.text();
    joined.remove(' ');
    title.remove(' ');
    return joined == title && button.height() >= button.heightForWidth(button.width());
}

TEST(InspectorFit, TheReviewCardsButtonsShowWholeAtTheSmallestWindow) {
    snapshotStudio();
    auto& localizer = Localizer::shared();
    for (auto language : fitLanguages) {
        localizer.setLanguage(language);
        // The task list at its default width and dragged wider; the inspector gives way to the middle column.
        for (int sidebar : {264, 300, 340, 380})
            for (auto mode : {ViewMode::simple, ViewMode::pro, ViewMode::expert})
                // With a failed check the card offers a fix; without a check, acceptance is its call to
                // action.
                for (bool checked : {true, false}) {
                    QSettings().setValue("sidebarWidth", sidebar);
                    InspectedWindow shown(TaskState::reviewReady, mode, InspectorTab::changes, checked, true);
                    auto* detail = shown.first<TaskDetail>();
                    ASSERT_NE(detail, nullptr);
                    const std::string where =
                        "task list " + std::to_string(sidebar) + ", mode " + std::to_string(int(mode)) +
                        (checked ? ", checked, " : ", unchecked, ") + languageName(language);
                    std::vector<QRect> taken;
                    for (auto* button : childrenOf<KitButton>(*detail->card())) {
                        if (!button->isVisibleTo(detail->window())) continue;
                        const std::string name = where + ": \"" + button->text().toStdString() + "\"";
                        EXPECT_TRUE(showsWholeTitle(*button))
                            << name << " is cut short " << button->width() << "x" << button->height()
                            << " hfw " << button->heightForWidth(button->width()) << " lines "
                            << button->titleLines().join("|").toStdString();
                        const QRect frame = frameIn(*button, *detail->card());
                        EXPECT_TRUE(detail->card()->rect().contains(frame))
                            << name << " lies outside its card";
                        for (const auto& other : taken)
                            EXPECT_FALSE(other.intersects(frame)) << name << " overlaps another button";
                        taken.push_back(frame);
                    }
                    EXPECT_GE(taken.size(), 2u) << where;
                }
    }
    QSettings().remove("sidebarWidth");
    localizer.setLanguage(AppLanguage::english);
}

} // namespace
} // namespace fb::testing_app
