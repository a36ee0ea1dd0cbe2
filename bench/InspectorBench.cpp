// Opening the inspector's Changes tab on a diff of 2,000 files, offscreen: the pane builds its first
// rows only, so opening it stays within 50 ms however long the diff is.

#include "AppModelMirror.hpp"
#include "WidgetBenchSupport.hpp"

#include "FernbrightMac/Views/Inspector.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace fb::bench {
namespace {

// File i goes into folder i % 40, so the 2,000 files share 40 folders while the running number
// keeps each path distinct: file 41 becomes src/module1/file41.cpp.
DiffReply bigDiff(std::size_t files) {
    DiffReply diff;
    for (std::size_t i = 0; i < files; ++i) {
        FileDiff file;
        file.path = "src/module" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".cpp";
        file.status = "M";
        file.additions = 12;
        file.deletions = 3;
        // Cycles added, removed and context lines, ten of each in the 30 lines.
        for (int line = 0; line < 30; ++line)
            file.patch += (line % 3 == 0   ? "+"
                           : line % 3 == 1 ? "-"
                                           : " ") +
                          std::string("    statement();\n");
        diff.files.push_back(std::move(file));
    }
    return diff;
}

// The diff and the model are built once, before the timed loop. Each iteration then pays for a new
// inspector: its construction, sizing, showing, one pass of events and its destruction at the end
// of the loop body.
void BM_OpenChangesOf2000Files(benchmark::State& state) {
    offscreenApplication("InspectorBench");
    Mirror mirror;
    auto& model = *mirror.model;
    auto task = TaskRecord::make(UUID::random(), UUID::random(), TaskKind::agent, "Big change", "",
                                 AgentKind::mock, "", AccessMode::supervised, Date::now());
    task.state = TaskState::reviewReady;
    task.worktree = "/tmp/tree";
    model.tasks.set({{task.id, task}});
    model.setMode(ViewMode::pro);
    model.diff.set(bigDiff(2000));
    NoDesktop desktop;
    for (auto _ : state) {
        Inspector inspector(model, desktop, task.id);
        inspector.resize(420, 900);
        inspector.show();
        // Delivers the events that are pending after show(), so the work they trigger counts in
        // the measured time.
        QApplication::processEvents();
        benchmark::DoNotOptimize(inspector.pane());
    }
}
BENCHMARK(BM_OpenChangesOf2000Files)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fb::bench
