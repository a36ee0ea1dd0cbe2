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

/// Starts the program found on PATH (or given by its absolute path) in the folder, detached from an
/// argument vector; nothing when it is missing.
void start(const QString& program, const QStringList& arguments, const std::string& folder) {
    auto found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) QProcess::startDetached(found, arguments, qs(folder));
}

} // namespace

DesktopServices& DesktopServices::shared() {
    static DesktopServices desktop;
    return desktop;
}

void DesktopServices::showFolder(const std::string& path) {
    // An absolute path never reads as one of xdg-open's options.
    if (localFolder(path)) start("xdg-open", {qs(path)}, path);
}

void DesktopServices::openTerminal(const std::string& path) {
    // $TERMINAL names one program; it is not split into words or read by a shell.
    auto terminal = qEnvironmentVariable("TERMINAL");
    if (localFolder(path)) start(terminal.isEmpty() ? QString("x-terminal-emulator") : terminal, {}, path);
}

void DesktopServices::openWith(const std::string& path, const std::string& program) {
    if (localFolder(path) && std::filesystem::path(program).is_absolute())
        start(qs(program), {qs(path)}, path);
}

void DesktopServices::copy(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(text));
}

} // namespace fb
