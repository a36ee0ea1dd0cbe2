#include "MainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <utility>

namespace fb {

namespace {

const QEvent::Type workType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct WorkEvent final : QEvent {
    explicit WorkEvent(std::unique_ptr<MainContext::Work> work) : QEvent(workType), work(std::move(work)) {}
    std::unique_ptr<MainContext::Work> work;
};

class Receiver final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != workType) return QObject::event(event);
        static_cast<WorkEvent*>(event)->work->run();
        return true;
    }
};

} // namespace

MainContext::MainContext() : receiver(new Receiver), mainThread(std::this_thread::get_id()) {}

MainContext::~MainContext() {
    discard();
    std::unique_lock held(lock);
    freeDropped(held);
    held.unlock();
    shutdown();
    destroy();
}

void MainContext::discard() {
    QObject* queued = nullptr;
    {
        std::lock_guard guard(lock);
        queued = std::exchange(receiver, nullptr);
    }
    // Deleting the receiver drops the events still queued for it, and the work in them.
    delete queued;
}

void MainContext::post(std::unique_ptr<Work> work) {
    std::unique_lock held(lock);
    if (receiver) {
        QCoreApplication::postEvent(receiver, new WorkEvent(std::move(work)));
        return;
    }
    if (std::this_thread::get_id() == mainThread) {
        held.unlock();
        return; // freed here, on the main thread
    }
    dropped.push_back(std::move(work));
    droppedMore.notify_all();
}

void MainContext::freeDropped(std::unique_lock<std::mutex>& held) {
    // Freeing work may post more.
    while (!dropped.empty()) {
        auto freeing = std::exchange(dropped, {});
        held.unlock();
        freeing.clear();
        held.lock();
    }
}

void MainContext::freeDroppedUntil(const std::function<bool()>& done) {
    std::unique_lock held(lock);
    for (;;) {
        freeDropped(held);
        held.unlock();
        if (done()) return;
        held.lock();
        // `done` may also come about without a post; it is asked again now and then.
        droppedMore.wait_for(held, std::chrono::milliseconds(50), [this] { return !dropped.empty(); });
    }
}

} // namespace fb
