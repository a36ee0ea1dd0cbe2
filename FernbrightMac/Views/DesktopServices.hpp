#pragma once
// The desktop's helpers: the file manager (xdg-open), the terminal ($TERMINAL, else x-terminal-emulator) in
// the folder, editors started on the folder, and the clipboard. Only an existing local folder reaches a
// program, each started detached from an argument vector, never through a shell.

#include "FernbrightMac/Core/Desktop.hpp"

namespace fb {

class DesktopServices final : public Desktop {
public:
    static DesktopServices& shared();

    void showFolder(const std::string& path) override;
    void openTerminal(const std::string& path) override;
    void openWith(const std::string& path, const std::string& program) override;
    void copy(const std::string& text) override;
};

} // namespace fb
