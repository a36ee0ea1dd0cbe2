#pragma once
// The desktop's helpers through the toolkit: the file manager (xdg-open), the terminal
// (x-terminal-emulator), editors started with the folder, and the clipboard.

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
