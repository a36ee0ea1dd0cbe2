// A diff wider than its box scrolls sideways; the sideways bar never covers its last line, in a box of
// its own at every width and in the inspector of the smallest and the default window.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/PatchBlock.hpp"

#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace fb::testing_app {
namespace {

/// One short line, one of `width` characters.
std::string patchWithALineOf(int width) {
    return "@@ -1,3 +1,4 @@\n struct Settings {\n     var compact = false\n+" + std::string(width, 'x') +
           "\n }";
}

/// Whether every row of a diff shorter than its box's limit is in view, without scrolling up or down.
bool rowsAllShow(const PatchBlock& block) {
    return block.verticalScrollBar()->maximum() == 0;
}

TEST(PatchScroll, TheSidewaysBarTakesRoomOfItsOwnAtEveryWidth) {
    QWidget column;
    auto* stack = new QVBoxLayout(&column);
    auto* block = new PatchBlock(patchWithALineOf(40), 420);
    stack->addWidget(block);
    stack->addStretch(1);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    for (int width = 200; width <= 700; width += 3) {
        column.resize(width, 600);
        settle();
        EXPECT_TRUE(rowsAllShow(*block)) << "at " << width << " points wide";
    }
}

TEST(PatchScroll, TheFirstFilesLastLineShowsInTheInspector) {
    for (auto mode : {ViewMode::pro, ViewMode::expert})
        for (int width : {24, 32, 40}) {
            ScreenHarness h;
            RecordingDesktop desktop;
            h.model.host.set(HostInfo{});
            h.model.setMode(mode);
            auto t = task(1, TaskState::reviewReady);
            t.result = ResultInfo{"a1", "b2", 2, 18, 3};
            h.put({t});
            h.model.select(t.id);
            h.model.showInspector.set(true);
            DiffReply diff;
            for (const auto* path : {"Sources/Settings.swift", "Tests/ExportTests.swift"}) {
                FileDiff file;
                file.path = path;
                file.status = "M";
                file.additions = 1;
                file.patch = patchWithALineOf(width);
                diff.files.push_back(file);
            }
            h.model.diff.set(diff);
            for (const QSize size : {QSize(860, 540), QSize(1180, 780)}) {
                // At the smallest window the inspector shows in the task list's place.
                h.model.showSidebar.set(size.width() > 860);
                h.model.showInspector.set(true);
                MainWindow window(h.model, h.localizer, desktop);
                window.resize(size);
                window.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
                settle(h);
                const auto blocks = childrenOf<PatchBlock>(window);
                ASSERT_FALSE(blocks.empty());
                EXPECT_TRUE(rowsAllShow(*blocks.front())) << size.width() << "×" << size.height() << ", mode "
                                                          << int(mode) << ", a line of " << width;
            }
        }
}

} // namespace
} // namespace fb::testing_app
