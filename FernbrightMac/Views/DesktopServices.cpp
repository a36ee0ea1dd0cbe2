#include "DesktopServices.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "Text.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>

namespace fb {

namespace {

/// Starts the program detached from an argument vector; nothing when it is missing.
void startDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    auto found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) QProcess::startDetached(found, arguments, folder);
}

} // namespace

DesktopServices& DesktopServices::shared() {
    static DesktopServices desktop(startDetached);
    return desktop;
}

DesktopServices::DesktopServices(Start start) : start_(std::move(start)) {}

void DesktopServices::showFolder(const std::string& path) {
    // An absolute path never reads as one of xdg-open's options.
    if (localFolder(path)) start_("xdg-open", {qs(path)}, qs(path));
}

void DesktopServices::openTerminal(const std::string& path) {
    // $TERMINAL names one program; it is not split into words or read by a shell.
    auto terminal = qEnvironmentVariable("TERMINAL");
    if (localFolder(path))
        start_(terminal.isEmpty() ? QString("x-terminal-emulator") : terminal, {}, qs(path));
}

void DesktopServices::openWith(const std::string& path, const std::string& program) {
    if (localFolder(path) && std::filesystem::path(program).is_absolute())
        start_(qs(program), {qs(path)}, qs(path));
}

void DesktopServices::copy(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(text));
}

} // namespace fb
