#include "MainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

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

MainContext::MainContext() : receiver(new Receiver) {}

MainContext::~MainContext() {
    discard();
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
    std::lock_guard guard(lock);
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new WorkEvent(std::move(work)));
}

} // namespace fb
