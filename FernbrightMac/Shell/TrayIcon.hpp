#pragma once
// The app's item in the desktop's tray, where one exists: the logo mark with the number of what needs
// the user. A click opens the tray panel when one is given, else the main window; its menu opens the
// main window or quits.

#include "FernbrightMac/Core/Subscription.hpp"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fb {

class TrayIcon {
public:
    struct Actions {
        std::function<void()> openMain;
        std::function<void()> quit;
        /// Makes the tray panel; none opens the main window on a click instead.
        std::function<QWidget*()> panel;
    };

    /// None when the desktop has no tray.
    static std::unique_ptr<TrayIcon> make(Actions actions);
    explicit TrayIcon(Actions actions);

    void setCount(std::int64_t count);
    std::int64_t count() const { return count_; }
    /// Shows a message beside the icon; for desktops without a notification service.
    void showMessage(const std::string& title, const std::string& body);
    /// The icon as drawn for this count.
    static QIcon icon(std::int64_t count);
    /// Retranslates the menu.
    void retranslate();

private:
    void clicked();

    Actions actions;
    std::int64_t count_ = 0;
    QMenu menu;
    QSystemTrayIcon tray;
    QPointer<QWidget> openPanel;
    /// The icon's badge is drawn in the palette's colours: drawn again when they change.
    Subscription paletteChanged;
};

} // namespace fb
