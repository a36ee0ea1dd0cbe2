/*
 * Keeps a tray icon with a count badge up to date and answers clicks on it with a popup panel or
 * the main window. `setCount` and palette changes both redraw through the static `icon`, which
 * paints the whole picture again. A palette change redraws from `count_`, so that field has to
 * hold the count last shown. The panel is made anew for each opening and deleted when it closes;
 * `openPanel` tells whether one is there.
 */
#include "TrayIcon.hpp"

#include "FernbrightMac/Core/MenuBarPanelView.hpp"
#include "FernbrightMac/Core/PanelPlacement.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Views/Mark.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace fb {

namespace {

constexpr int iconSide = 64;

QString text(const char* key) {
    return QString::fromStdString(tr(Loc(key)));
}

/// Calls back whenever the watched widget changes size.
class ResizeWatch : public QObject {
public:
    // The watched widget becomes the parent, so the watch needs no other owner and goes when the
    // widget does.
    ResizeWatch(QWidget* watched, std::function<void()> resized)
        : QObject(watched), resized(std::move(resized)) {
        watched->installEventFilter(this);
    }

protected:
    // Sees the event before the widget does; returning false lets the widget handle it as well.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) resized();
        return false;
    }

private:
    std::function<void()> resized;
};

} // namespace

std::unique_ptr<TrayIcon> TrayIcon::make(Actions actions) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::make_unique<TrayIcon>(std::move(actions));
}

TrayIcon::TrayIcon(Actions given) : actions(std::move(given)) {
    retranslate();
    // The tray does not own the menu: `menu` is declared before `tray` and so outlives it.
    tray.setContextMenu(&menu);
    tray.setIcon(icon(0));
    paletteChanged = Theme::shared().observe([this] { tray.setIcon(icon(count_)); });
    tray.setToolTip(QString::fromStdString(trayDescription(0)));
    QObject::connect(&tray, &QSystemTrayIcon::activated, &menu,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) clicked();
                     });
    tray.show();
}

void TrayIcon::retranslate() {
    // Clearing deletes the old actions and their connections with them, so a repeated call still
    // leaves one handler per entry.
    menu.clear();
    QObject::connect(menu.addAction(text("Open Fern Bright")), &QAction::triggered, &menu, [this] {
        if (actions.openMain) actions.openMain();
    });
    menu.addSeparator();
    QObject::connect(menu.addAction(text("Quit Fern Bright")), &QAction::triggered, &menu, [this] {
        if (actions.quit) actions.quit();
    });
}

void TrayIcon::clicked() {
    if (!actions.panel) {
        if (actions.openMain) actions.openMain();
        return;
    }
    // The pointer turns null once the closed panel is deleted, so a later click makes a new one.
    if (openPanel) {
        openPanel->close();
        return;
    }
    openPanel = actions.panel();
    openPanel->setAttribute(Qt::WA_DeleteOnClose);
    openPanel->setWindowFlag(Qt::Popup);
    // The size has to be settled before the first `place()`, which reads it.
    openPanel->adjustSize();
    // Trays that speak over D-Bus give no geometry: the click was on the icon, so the pointer stands for it.
    QRect icon = tray.geometry();
    if (icon.isEmpty()) icon = QRect(QCursor::pos(), QSize(1, 1));
    QPointer<QWidget> panel = openPanel;
    // The icon's rectangle stays the one from the click; the panel's size is read at each call. A
    // move raises no resize event, so placing from the resize watch does not loop.
    auto place = [panel, icon] {
        auto* screen = QGuiApplication::screenAt(icon.center());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (panel)
            panel->move(panelPlacement(icon, panel->size(), screen->geometry(), screen->availableGeometry()));
    };
    place();
    // Rows come and go while the panel is open: it keeps its place beside the icon as its height changes.
    new ResizeWatch(openPanel, place);
    openPanel->show();
}

void TrayIcon::setCount(std::int64_t count) {
    if (count == count_) return;
    count_ = count;
    tray.setIcon(icon(count));
    tray.setToolTip(QString::fromStdString(trayDescription(count)));
}

void TrayIcon::showMessage(const std::string& title, const std::string& body) {
    tray.showMessage(QString::fromStdString(title), QString::fromStdString(body));
}

QIcon TrayIcon::icon(std::int64_t count) {
    Mark mark(iconSide);
    QPixmap pixmap(iconSide, iconSide);
    // DrawChildren alone leaves out the widget's background, so the area around the mark stays
    // transparent.
    pixmap.fill(Qt::transparent);
    // The mark is wider than high: centred in the square.
    mark.render(&pixmap, QPoint(0, (iconSide - mark.height()) / 2), {}, QWidget::DrawChildren);
    if (count <= 0) return QIcon(pixmap);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString number = count > 99 ? QString("99+") : QString::number(count);
    QFont font = painter.font();
    font.setPixelSize(iconSide * 9 / 20);
    font.setBold(true);
    painter.setFont(font);
    // At least 35 pixels (64 * 11 / 20), which is also the height, so a narrow number sits in a
    // circle. A number 40 wide gets 40 + 10 (64 / 6) = 50, and the badge grows leftwards from the
    // right edge.
    const int width =
        std::max(iconSide * 11 / 20, QFontMetrics(font).horizontalAdvance(number) + iconSide / 6);
    const QRectF badge(iconSide - width, 0, width, iconSide * 11 / 20);
    QPainterPath shape;
    shape.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
    painter.fillPath(shape, Theme::shared().color(Palette::bad));
    painter.setPen(Theme::shared().color(Palette::page));
    painter.drawText(badge, Qt::AlignCenter, number);
    return QIcon(pixmap);
}

} // namespace fb
