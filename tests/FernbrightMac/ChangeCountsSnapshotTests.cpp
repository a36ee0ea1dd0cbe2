// Pictures of what the counts of a change with a file git did not count look like: the Changes pane's
// head, Expert's Changes fold, and the task row with one file left out and with none counted.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"

#include "FernbrightMac/Core/TaskRow.hpp"
#include "FernbrightMac/Views/Inspector.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"

#include <QSettings>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace fb::testing_app {
namespace {

// Renders one arranged model to pictures in each look and compares them with the ones kept in the
// snapshot folder. A three-file diff, built by this helper, goes into the model along with two
// tasks whose results carry matching totals. The inspector is then drawn in two view modes, and
// the task rows are drawn from the same records. Each widget is shown, waited for and settled
// before its picture is taken, since what it draws depends on that order.
FileDiff shownFile(std::string path, std::int64_t added, std::int64_t removed, std::string patch) {
    FileDiff file;
    file.path = std::move(path);
    file.status = "M";
    file.additions = added;
    file.deletions = removed;
    file.patch = std::move(patch);
    return file;
}

TEST(ChangeCountsSnapshots, APaneAFoldAndRowsWithFilesLeftOut) {
    const QDir folder = snapshotStudio();
    inEachLook([&](const Look& look) {
        ScreenHarness h;
        h.model.projects.set({project(200, "fern-web")});
        auto t = task(1, TaskState::reviewReady, 800'000'000);
        t.title = "Regenerate the fixtures";
        t.agent = AgentKind::claude;
        t.worktree = "/w/fixtures";
        t.branch = "fern/fixtures";
        // The totals agree with the diff below: three files, 1+0+1 = 2 additions, 1+0+0 = 1
        // deletion, and the last 1 for the single uncounted file. Change the diff and these
        // together.
        t.result = ResultInfo{"4f2a9c81d0e3", "9d0c1e2f3a4b", 3, 2, 1, 0, 1};
        auto whole = task(2, TaskState::accepted, 800'000'000);
        whole.title = "Add the recorded data";
        whole.agent = AgentKind::claude;
        // One file with no additions or deletions, and that file uncounted: the case where no line
        // counts are left to show.
        whole.result = ResultInfo{"4f2a9c81d0e3", "0a1b2c3d4e5f", 1, 0, 0, 0, 1};
        h.put({t, whole});
        DiffReply diff;
        diff.files = {shownFile("src/load.ts", 1, 1, "@@ -1 +1 @@\n-load(5)\n+load(50)"),
                      shownFile("fixtures/data.jsonl", 0, 0, ""),
                      shownFile("fixtures/README", 1, 0, "@@ -1 +1,2 @@\n # Fixtures\n+Regenerated.")};
        // Zero counts and an empty patch alone could also describe a file without text changes;
        // this flag tells the views the numbers are unknown.
        diff.files[1].uncounted = true;
        diff.files[1].truncated = true;
        h.model.diff.set(diff);
        RecordingDesktop desktop;
        // Both passes write the fold settings, pro false and expert true, because QSettings
        // outlives each inspector: the second look would otherwise start with what expert left
        // behind.
        for (ViewMode mode : {ViewMode::pro, ViewMode::expert}) {
            h.model.setMode(mode);
            h.model.inspectorTab.set(InspectorTab::changes);
            // The Changes fold, with its note, at the top.
            for (const char* key : {"expertFoldClosed.actions", "expertFoldClosed.details"})
                QSettings().setValue(key, mode == ViewMode::expert);
            Inspector inspector(h.model, desktop, t.id);
            inspector.setAutoFillBackground(true);
            inspector.resize(420, 420);
            inspector.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
            settle(h);
            expectPicture(folder,
                          QString("changes-uncounted-%1-%2.png")
                              .arg(mode == ViewMode::expert ? "expert" : "pro", look.name),
                          inspector);
        }

        h.model.setMode(ViewMode::pro);
        QWidget rows;
        rows.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&rows);
        for (const TaskRecord& shown : {t, whole}) {
            // A fixed clock, 100 past the number both tasks were made with, keeps the picture
            // independent of when the test runs.
            auto* row = new TaskRowWidget([] { return Date{800'000'100}; });
            row->render(taskRow(h.model, shown));
            column->addWidget(row);
        }
        rows.resize(300, 150);
        rows.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows));
        settle(h);
        expectPicture(folder, QString("row-uncounted-%1.png").arg(look.name), rows);
    });
}

} // namespace
} // namespace fb::testing_app
