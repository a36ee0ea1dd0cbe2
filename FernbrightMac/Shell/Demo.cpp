#include "Demo.hpp"

#include "FernbrightMac/Views/Theme.hpp"

#include "FBCore/Subprocess.hpp"

#include <QApplication>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace fb::Demo {

namespace {

using namespace std::chrono_literals;

/// Writes the widget as it is drawn now; a failed write leaves no picture.
void write(QWidget& widget, const std::string& name, const std::filesystem::path& folder) {
    const auto path = folder / (name + ".png");
    widget.grab().save(QString::fromStdString(path.string()), "PNG");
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
    // The view stands on a canvas as tall as the picture, or as the view's least height when that is
    // taller: the picture then cuts its foot rather than crushing it.
    auto* canvas = new QWidget(&window);
    canvas->setGeometry(QRect(QPoint(0, 0), size));
    auto* stack = new QVBoxLayout(canvas);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    window.show();
    if (auto* view = build()) {
        // A page that expands fills the picture; any other view keeps its own height at the top.
        const bool fills = view->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
        stack->addWidget(view, fills ? 1 : 0);
        if (!fills) stack->addStretch(1);
        view->show();
    }
    co_await model.sleep(700ms);
    stack->activate();
    canvas->resize(size.width(), std::max(size.height(), canvas->minimumSizeHint().height()));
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
    if (auto* window = mainWindow()) write(*window, name, folder);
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
