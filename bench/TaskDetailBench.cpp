// The task detail screen, offscreen, in the Pro view (every item its own row): one item appended to a
// timeline of 5,000 rows until the screen is laid out and drawn again, and a task whose latest page holds
// 400 items opened until its screen is built, laid out and drawn. Then an agent's message that is one
// run of 200,000 characters without a break (a hex dump): the task opened with it, and the message
// streaming in, each step until the screen is drawn again. Each of those runs once a repetition, so the
// "max" row is the longest the main thread stood still.

#include "AppModelMirror.hpp"
#include "BenchSupport.hpp"
#include "WidgetBenchSupport.hpp"

#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>

namespace fb::bench {
namespace {

/// The offscreen application the widgets need; motion off, so no spinner keeps drawing.
void application() {
    offscreenApplication("TaskDetailBench");
    PulseClock::shared().setReduceMotion(true);
}

/// Runs what the change queued: the screen's redraw, the layout and the paint.
void settleWidgets() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
}

const Date benchNow = Date::fromUnixSeconds(1'700'000'000);

TimelineItem timelineItem(const UUID& task, std::int64_t seq) {
    auto item = sampleItem(task, seq);
    item.seq = seq;
    item.version = seq;
    return item;
}

/// A running task with `count` items in the model's mirror, in the Pro view.
struct Shown {
    Mirror mirror;
    NoDesktop desktop;
    TaskRecord task = fullTask(UUID::random(), 300);

    explicit Shown(std::int64_t count) {
        application();
        task.state = TaskState::running;
        auto& model = *mirror.model;
        model.setMode(ViewMode::pro);
        model.showInspector.set(false);
        model.tasks.set({{task.id, task}});
        std::vector<TimelineItem> items;
        for (std::int64_t seq = 1; seq <= count; ++seq)
            items.push_back(timelineItem(task.id, seq));
        model.items.set(std::move(items));
    }
    std::unique_ptr<TaskDetail> open() {
        auto view = std::make_unique<TaskDetail>(*mirror.model, desktop, task.id, [] { return benchNow; });
        view->resize(900, 1000);
        view->show();
        settleWidgets();
        return view;
    }
};

void BM_AppendOneItemTo5000Rows(benchmark::State& state) {
    Shown shown(5000);
    auto view = shown.open();
    auto& items = shown.mirror.model->items;
    for (auto _ : state) {
        items.mutate([&](auto& list) {
            list.push_back(timelineItem(shown.task.id, 5001));
            return true;
        });
        settleWidgets();
        state.PauseTiming();
        items.mutate([](auto& list) {
            list.pop_back();
            return true;
        });
        settleWidgets();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendOneItemTo5000Rows)->Name("detail/append/rows:5000")->Unit(benchmark::kMillisecond);

void BM_OpenATaskOf400Items(benchmark::State& state) {
    Shown shown(400);
    for (auto _ : state) {
        auto view = shown.open();
        benchmark::DoNotOptimize(view.get());
        state.PauseTiming();
        view.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenATaskOf400Items)->Name("detail/select/items:400")->Unit(benchmark::kMillisecond);

/// One run of hexadecimal digits without a break, `length` characters long.
std::string hexDump(std::size_t length) {
    std::string dump(length, '0');
    for (std::size_t i = 0; i < length; ++i)
        dump[i] = "0123456789abcdef"[(i * 7 + i / 16) % 16];
    return dump;
}

constexpr std::size_t unbreakable = 200'000;

double longest(const std::vector<double>& stalls) {
    return *std::max_element(stalls.begin(), stalls.end());
}

void BM_OpenATaskWithAnUnbreakableMessage(benchmark::State& state) {
    Shown shown(20);
    shown.mirror.model->items.mutate([&](auto& list) {
        list[10].kind = ItemKind::agent;
        list[10].text = hexDump(unbreakable);
        return true;
    });
    // Once untimed, so that what the first screen of a process loads (fonts, styles) is not counted.
    shown.open().reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto _ : state) {
        auto view = shown.open();
        benchmark::DoNotOptimize(view.get());
        state.PauseTiming();
        view.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenATaskWithAnUnbreakableMessage)
    ->Name("detail/select/unbreakable:200000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(8)
    ->ComputeStatistics("max", longest);

void BM_StreamAnUnbreakableMessage(benchmark::State& state) {
    Shown shown(20);
    auto view = shown.open();
    auto& live = shown.mirror.model->live;
    const auto dump = hexDump(unbreakable);
    // The reply arrives in pieces of 4,000 characters; each step shows one more piece.
    std::size_t arrived = unbreakable - 4'000 * 8;
    for (auto _ : state) {
        arrived += 4'000;
        live.set(LiveState{dump.substr(0, arrived), ""});
        settleWidgets();
    }
}
BENCHMARK(BM_StreamAnUnbreakableMessage)
    ->Name("detail/stream/unbreakable:200000")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(8)
    ->ComputeStatistics("max", longest);

} // namespace
} // namespace fb::bench
