#pragma once
// The desktop's helpers: the file manager (xdg-open), the terminal ($TERMINAL, else x-terminal-emulator) in
// the folder, editors started on the folder, and the clipboard. Only an existing local folder reaches a
// program, each started detached from an argument vector, never through a shell. A program that cannot
// be started is named in a sentence for the user.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/Loc.hpp"

#include <QString>
#include <QStringList>

#include <functional>

namespace fb {

class DesktopServices final : public Desktop {
public:
    /// Starts a program found on PATH (or given by its absolute path) with its arguments in the folder;
    /// false when it is missing or did not start.
    using Start =
        std::function<bool(const QString& program, const QStringList& arguments, const QString& folder)>;

    /// The app's: programs start detached from this process.
    static DesktopServices& shared();
    explicit DesktopServices(Start start);

    void showFolder(const std::string& path) override;
    void openTerminal(const std::string& path) override;
    void openWith(const std::string& path, const std::string& program) override;
    void copy(const std::string& text) override;

    /// Told, in the interface language, which program is missing when one cannot be started.
    std::function<void(const std::string&)> failed;

private:
    void report(const Loc& sentence);

    Start start_;
};

} // namespace fb
