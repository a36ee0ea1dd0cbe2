#include "MainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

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
    {
        std::lock_guard guard(lock);
        // Deleting the receiver drops the events still queued for it, and the work in them.
        delete receiver;
        receiver = nullptr;
    }
    shutdown();
    destroy();
}

void MainContext::post(std::unique_ptr<Work> work) {
    std::lock_guard guard(lock);
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new WorkEvent(std::move(work)));
}

} // namespace fb
