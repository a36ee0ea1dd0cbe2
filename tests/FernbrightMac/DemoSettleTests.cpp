// A picture of the screenshot walk is taken once its view holds still: events that come late, as on a busy
// machine, still move things before the grab, and a view that moved itself is put back where its layout
// places it.

#include "../FernbrightMacCore/AppModelFixture.hpp"
#include "../FernbrightMacCore/ViewModelFixture.hpp"

#include "FernbrightMac/Shell/Demo.hpp"
#include "FernbrightMac/Shell/SettingsWindow.hpp"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace fb::testing_app {
namespace {

/// A block of colour that is moved 10 points to the right by each of `moves` events, posted one after
/// the other, the next only once the last was handled: work that reaches the view late.
class DriftingView : public QWidget {
public:
    explicit DriftingView(int moves) : left(moves) {
        setFixedSize(300, 60);
        block = new QWidget(this);
        block->setAutoFillBackground(true);
        QPalette colours = block->palette();
        colours.setColor(QPalette::Window, Qt::red);
        block->setPalette(colours);
        block->setGeometry(0, 0, 20, 60);
    }

protected:
    void showEvent(QShowEvent*) override { QApplication::postEvent(this, new QEvent(QEvent::User)); }
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QWidget::event(event);
        if (left-- > 0) {
            block->move(block->x() + 10, 0);
            QApplication::postEvent(this, new QEvent(QEvent::User));
        }
        return true;
    }

private:
    int left;
    QWidget* block;
};

/// A view that moves itself when it is shown, as a window placing itself on its screen does.
class WanderingView : public QWidget {
public:
    WanderingView() {
        setFixedSize(300, 60);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Qt::red);
        setPalette(colours);
    }

protected:
    void showEvent(QShowEvent*) override { move(100, 0); }
};

/// Runs the work; between its sleeps, which end at once, Qt's events are handled one round at a time.
void runWithEvents(AppHarness& h, asio::awaitable<void> work) {
    bool ended = false;
    asio::co_spawn(h.context, std::move(work), [&](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
        ended = true;
    });
    h.settle();
    for (int guard = 0; !ended && guard < 1'000; ++guard) {
        QApplication::processEvents();
        h.now = h.now.adding(0.1);
        h.sleeper.open();
        h.settle();
    }
    ASSERT_TRUE(ended);
}

/// The columns of the picture's first row that are red.
std::pair<int, int> redColumns(const QImage& picture) {
    const qreal scale = picture.devicePixelRatio();
    int first = -1, last = -1;
    for (int x = 0; x < picture.width(); ++x)
        if (picture.pixelColor(x, 0) == QColor(Qt::red)) {
            if (first < 0) first = x;
            last = x;
        }
    return {int(first / scale), int((last + 1) / scale)};
}

TEST(DemoSettle, APictureWaitsForLateMovesAndPutsBackAViewThatMovedItself) {
    QTemporaryDir folder;
    AppHarness h;
    auto& model = h.make();
    struct Case {
        const char* name;
        std::function<QWidget*()> build;
        std::pair<int, int> red;
    };
    const Case cases[] = {
        // Moves still come once the 0.7 s pause has ended: the picture waits for the last.
        {"drifting", [] { return new DriftingView(12); }, {120, 140}},
        {"wandering", [] { return new WanderingView; }, {0, 300}},
    };
    for (const auto& c : cases) {
        runWithEvents(
            h, Demo::render(model, c.name, QSize(300, 60), folder.path().toStdString(), true, c.build));
        const QImage picture(folder.filePath(QString(c.name) + ".png"));
        ASSERT_FALSE(picture.isNull()) << c.name;
        EXPECT_EQ(redColumns(picture), c.red) << c.name;
    }
}

TEST(DemoSettle, TheSettingsWindowInsideAnotherWidgetStaysWhereTheLayoutPutsIt) {
    AppHarness h;
    auto& model = h.make();
    RecordingDesktop desktop;
    QWidget picture;
    auto* column = new QVBoxLayout(&picture);
    column->setContentsMargins(0, 0, 0, 0);
    picture.resize(600, 2100);
    picture.show();
    auto* settings = new SettingsWindow(model, h.localizer, desktop, 2100);
    settings->select(SettingsTab::agents);
    column->addWidget(settings);
    settings->show();
    QApplication::processEvents();
    EXPECT_EQ(std::pair(settings->x(), settings->y()), std::pair(0, 0))
        << "not centred on the screen as a window is";
}

} // namespace
} // namespace fb::testing_app
