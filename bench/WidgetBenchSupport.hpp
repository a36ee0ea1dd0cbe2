#pragma once
// What the benchmarks that draw the app's widgets offscreen share: the application they need and a
// desktop that does nothing.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>

#include <string>

namespace fb::bench {

class NoDesktop final : public Desktop {
public:
    void showFolder(const std::string&) override {}
    void openTerminal(const std::string&) override {}
    void openWith(const std::string&, const std::string&) override {}
    void copy(const std::string&) override {}
};

/// The offscreen application the widgets need, made once, named after the benchmark.
inline void offscreenApplication(const char* name) {
    static std::string program = name;
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new QApplication(argc, argv);
        Theme::shared().install();
        return made;
    }();
    (void)app;
}

} // namespace fb::bench
