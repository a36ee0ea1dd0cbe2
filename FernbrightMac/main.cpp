// The desktop app's entry: the headless service commands, else the app itself.
#include "Core/ServiceCommand.hpp"
#include "Core/SystemdServiceManager.hpp"
#include "Shell/FernbrightApp.hpp"

#include "FBIPC/IPCService.hpp"

#include <iostream>

int main(int argc, char** argv) {
    // "--register" and "--unregister" turn the background service on or off without a window.
    fb::SystemCommandRunner runner;
    auto headless = fb::runServiceCommand(
        std::vector<std::string>(argv + 1, argv + argc),
        [&](const std::string& variant) {
            return std::make_unique<fb::SystemdServiceManager>(fb::LocalService(variant).name, variant,
                                                               fb::SystemdServiceManager::Place::standard(),
                                                               runner);
        },
        std::cerr);
    if (headless) return *headless;
    return fb::FernbrightApp::run(argc, argv);
}
