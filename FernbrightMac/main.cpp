// The desktop app's entry: the application object, the theme and the main window.
#include "Core/ServiceCommand.hpp"
#include "Core/SystemdServiceManager.hpp"
#include "Views/MainWindow.hpp"
#include "Views/Theme.hpp"

#include "FBIPC/IPCService.hpp"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    // "--register" and "--unregister" turn the background service on or off without a window.
    fb::SystemCommandRunner runner;
    auto headless = fb::runServiceCommand(
        std::vector<std::string>(argv + 1, argv + argc),
        [&](const std::string& variant) {
            return std::make_unique<fb::SystemdServiceManager>(
                fb::LocalService(variant).name, variant, fb::SystemdServiceManager::Place::standard(), runner);
        },
        std::cerr);
    if (headless) return *headless;

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Fern Bright");
    QApplication::setApplicationName("FernbrightMac");
    fb::Theme::shared().install();
    fb::MainWindow window;
    window.show();
    return QApplication::exec();
}
