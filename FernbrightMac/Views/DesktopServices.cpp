/*
 * Hands a folder to an outside program, or a text to the clipboard. Each folder method asks
 * localFolder about the path first, then calls the injected start_; a false result turns into a
 * sentence that report passes on to failed. A path that localFolder turns down ends the call
 * without a word to the user.
 */
#include "DesktopServices.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "Text.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>

namespace fb {

namespace {

/// Starts the program detached from an argument vector.
bool startDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    // The result is empty for a program that is not found or not executable, so a missing one
    // gives false without an attempt to start it.
    auto found = QStandardPaths::findExecutable(program);
    return !found.isEmpty() && QProcess::startDetached(found, arguments, folder);
}

} // namespace

DesktopServices& DesktopServices::shared() {
    static DesktopServices desktop(startDetached);
    return desktop;
}

DesktopServices::DesktopServices(Start start) : start_(std::move(start)) {}

void DesktopServices::showFolder(const std::string& path) {
    // An absolute path never reads as one of xdg-open's options.
    if (localFolder(path) && !start_("xdg-open", {qs(path)}, qs(path)))
        report(Loc("The folder cannot be shown: “%@” is not installed. Install xdg-utils.", "xdg-open"));
}

void DesktopServices::openTerminal(const std::string& path) {
    // $TERMINAL names one program; it is not split into words or read by a shell.
    auto terminal = qEnvironmentVariable("TERMINAL");
    // An unset TERMINAL and one set to nothing both read as empty here.
    if (terminal.isEmpty()) terminal = "x-terminal-emulator";
    if (localFolder(path) && !start_(terminal, {}, qs(path)))
        report(
            Loc("No terminal can be opened: “%@” is not installed. Set TERMINAL to your terminal's program.",
                terminal.toStdString()));
}

void DesktopServices::openWith(const std::string& path, const std::string& program) {
    // A relative program name ends the call silently, since the start function would otherwise
    // look it up on PATH.
    if (localFolder(path) && std::filesystem::path(program).is_absolute() &&
        !start_(qs(program), {qs(path)}, qs(path)))
        report(Loc("“%@” could not be started.", program));
}

void DesktopServices::report(const Loc& sentence) {
    // Calling an empty std::function throws, so nothing is translated or told until failed is set.
    if (failed) failed(fb::tr(sentence));
}

void DesktopServices::copy(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(text));
}

} // namespace fb
