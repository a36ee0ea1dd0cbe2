#include "Demo.hpp"

#include "FernbrightMac/Views/Theme.hpp"

#include "FBCore/Subprocess.hpp"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace fb::Demo {

namespace {

using namespace std::chrono_literals;

/// Writes the widget as it is drawn now; a failed write leaves no picture.
void write(QWidget& widget, const std::string& name, const std::filesystem::path& folder) {
    const auto path = folder / (name + ".png");
    widget.grab().save(QString::fromStdString(path.string()), "PNG");
}

/// How far the scroll areas in `view` would scroll: what the view lacks to show all of them.
int scrolled(QWidget& view) {
    int most = 0;
    for (auto* area : view.findChildren<QScrollArea*>()) {
        auto* content = area->widget();
        if (!content || !area->isVisibleTo(&view)) continue;
        const int width = area->viewport()->width();
        const int height = std::max(
            {content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height(),
             content->minimumSizeHint().height(), content->minimumHeight()});
        most = std::max(most, height - area->viewport()->height());
    }
    return most;
}

/// The picture's size: at least `size`, as wide as the view's least width, and as tall as the view
/// needs at that width with nothing scrolled away (a page only as tall as its least height, as it fills
/// whatever it gets). A view of a fixed size grows by what it scrolls.
QSize neededSize(QWidget& view, QSize size, bool fills) {
    QSize needed = size.expandedTo(view.minimumSizeHint()).expandedTo(view.minimumSize());
    const bool fixed = view.minimumHeight() == view.maximumHeight();
    if (const int overflow = scrolled(view); overflow > 0) {
        const int grown = view.height() + overflow;
        if (fixed)
            view.setFixedHeight(grown);
        else
            view.setMinimumHeight(grown);
    }
    const int own = fills                      ? 0
                    : fixed                    ? view.maximumHeight()
                    : view.hasHeightForWidth() ? view.heightForWidth(needed.width())
                                               : view.sizeHint().height();
    needed.setHeight(std::max({needed.height(), view.minimumHeight(), own}));
    return needed;
}

/// Where the widget and each widget inside it stand now; hidden ones count as nowhere.
std::vector<QRect> placement(QWidget& top) {
    std::vector<QRect> places{top.geometry()};
    for (auto* child : top.findChildren<QWidget*>())
        places.push_back(child->isVisibleTo(&top) ? child->geometry() : QRect());
    return places;
}

/// Lets the layouts place what is pending until every widget of `top` stands where it stood a step
/// before, for at most 5 s: on a loaded machine late events still move things, and the picture waits.
asio::awaitable<void> settle(AppModel& model, const QPointer<QWidget>& top) {
    std::vector<QRect> before;
    for (int step = 0; step < 50 && top; ++step) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto now = placement(*top);
        if (now == before) co_return;
        before = std::move(now);
        co_await model.sleep(100ms);
    }
}

} // namespace

asio::awaitable<void> wait(AppModel& model, double seconds, std::function<bool()> until) {
    const auto deadline = model.now().adding(seconds);
    while (!until() && model.now() < deadline)
        co_await model.sleep(100ms);
}

asio::awaitable<void> render(AppModel& model, const std::string& name, QSize size,
                             const std::filesystem::path& folder, bool dark,
                             std::function<QWidget*()> build) {
    auto& theme = Theme::shared();
    const auto appearance = theme.appearance();
    theme.setAppearance(dark ? Appearance::dark : Appearance::light);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setAutoFillBackground(true);
    window.setBackgroundRole(QPalette::Window);
    window.setFixedSize(size);
    window.move(-4000, -4000);
    auto* canvas = new QWidget(&window);
    canvas->setGeometry(QRect(QPoint(0, 0), size));
    auto* stack = new QVBoxLayout(canvas);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    window.show();
    // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
    const QPointer<QWidget> picture = &window;
    QWidget* view = build();
    // A page that expands fills the picture; any other view keeps its own height at the top.
    const bool fills = view && (view->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag);
    if (view) {
        stack->addWidget(view, fills ? 1 : 0);
        if (!fills) stack->addStretch(1);
        view->show();
    }
    co_await model.sleep(700ms);
    co_await settle(model, picture);
    // The picture grows to what the view needs: the whole view is in it, never cut.
    const QSize needed = view ? neededSize(*view, size, fills) : size;
    window.setFixedSize(needed);
    canvas->setGeometry(QRect(QPoint(0, 0), needed));
    // Placed afresh: a view may have moved itself since the layout last placed it.
    stack->invalidate();
    stack->activate();
    co_await settle(model, picture);
    write(window, name, folder);
    window.close();
    theme.setAppearance(appearance);
}

namespace {

/// The end of a window shot: one sync, the inspected diff waited on for up to 4 s while the inspector
/// shows, then the window saved.
asio::awaitable<void> polledAndSaved(AppModel& model, const std::string& name,
                                     const std::filesystem::path& folder, bool inspector) {
    co_await model.poll();
    if (inspector) {
        model.refreshDiffIfNeeded(true);
        // Named first: g++ 12 destroys a temporary inside a co_await expression twice.
        std::function<bool()> diffCame = [&] { return model.diff->has_value(); };
        co_await wait(model, 4, diffCame);
    }
    co_await save(model, name, folder);
}

} // namespace

asio::awaitable<void> shot(AppModel& model, const std::string& name, const std::filesystem::path& folder,
                           ViewMode mode, std::optional<UUID> select, bool inspector, InspectorTab tab) {
    model.setMode(mode);
    model.inspectorTab.set(tab);
    model.showInspector.set(inspector);
    model.select(select);
    co_await polledAndSaved(model, name, folder, inspector);
}

asio::awaitable<void> mineShot(AppModel& model, const std::string& name, const std::filesystem::path& folder,
                               ViewMode mode, bool inspector, std::optional<UUID> member,
                               std::optional<UUID> group) {
    model.setMode(mode);
    model.showInspector.set(inspector);
    model.inspectorTab.set(InspectorTab::changes);
    model.select(member);
    // After the member: selecting a task selects its group.
    if (!member) model.selectGroup(group);
    co_await polledAndSaved(model, name, folder, inspector);
}

QWidget* mainWindow() {
    const auto windows = QApplication::topLevelWidgets();
    for (auto* window : windows)
        if (window->objectName().contains("main")) return window;
    for (auto* window : windows)
        if (window->windowTitle() == "Fern Bright") return window;
    return nullptr;
}

asio::awaitable<void> save(AppModel& model, const std::string& name, const std::filesystem::path& folder) {
    co_await model.sleep(900ms);
    const QPointer<QWidget> window = mainWindow();
    if (!window) co_return;
    co_await settle(model, window);
    if (window) write(*window, name, folder);
}

void git(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    std::vector<std::string> all = {"-c", "user.name=Demo",      "-c", "user.email=demo@fernbright.invalid",
                                    "-c", "commit.gpgsign=false"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    try {
        Subprocess::run("/usr/bin/git", all, folder.string(), Subprocess::baseEnvironment(), std::nullopt,
                        120);
    } catch (const std::exception&) {
        // The walk goes on; the shots show whatever the repository became.
    }
}

} // namespace fb::Demo
