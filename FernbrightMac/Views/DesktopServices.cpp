#include "DesktopServices.hpp"

#include "Text.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace fb {

DesktopServices& DesktopServices::shared() {
    static DesktopServices desktop;
    return desktop;
}

void DesktopServices::showFolder(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
}

void DesktopServices::openTerminal(const std::string& path) {
    QProcess::startDetached("x-terminal-emulator", {}, qs(path));
}

void DesktopServices::openWith(const std::string& path, const std::string& program) {
    QProcess::startDetached(qs(program), {qs(path)});
}

void DesktopServices::copy(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(text));
}

} // namespace fb
