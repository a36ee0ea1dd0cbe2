// The desktop app itself, watched: prints on standard output when its main window is first painted
// ("window <ns>") and when it is first painted listing as many task rows as FB_PROBE_ROWS says ("tasks
// <ns>"), each as the steady clock's nanoseconds, which the benchmark that started it shares.

#include "FernbrightMac/Shell/FernbrightApp.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/TaskRowWidget.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class PaintWatch : public QObject {
public:
    explicit PaintWatch(long rows) : rows(rows) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || done || !watched->isWidgetType()) return false;
        auto* window = dynamic_cast<fb::MainWindow*>(static_cast<QWidget*>(watched)->window());
        if (!window) return false;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!painted) {
            painted = true;
            std::printf("window %lld\n", static_cast<long long>(now));
        }
        if (window->page() == window->workbench() && shownRows(*window) >= rows) {
            done = true;
            std::printf("tasks %lld\n", static_cast<long long>(now));
        }
        std::fflush(stdout);
        return false;
    }

private:
    static long shownRows(const QWidget& window) {
        long shown = 0;
        for (auto* child : window.findChildren<QWidget*>())
            if (dynamic_cast<fb::TaskRowWidget*>(child) && child->isVisible()) ++shown;
        return shown;
    }

    const long rows;
    bool painted = false;
    bool done = false;
};

/// Runs as the application object is made, before the app builds its windows.
void watchPaints() {
    const char* rows = std::getenv("FB_PROBE_ROWS");
    qApp->installEventFilter(new PaintWatch(rows ? std::atol(rows) : 1));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchPaints)

int main(int argc, char** argv) {
    return fb::FernbrightApp::run(argc, argv);
}
