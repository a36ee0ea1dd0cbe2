// The desktop app's entry: the headless service commands, else the app itself.
#include "Core/ServiceCommand.hpp"
#include "Core/SnapshotFolders.hpp"
#include "Core/SystemdServiceManager.hpp"
#include "Shell/FernbrightApp.hpp"

#include "FBIPC/IPCService.hpp"
#include "FBIPC/IPCSocket.hpp"

#include <iostream>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // "--register" and "--unregister" turn the background service on or off without a window.
    fb::SystemCommandRunner runner;
    auto headless = fb::runServiceCommand(
        arguments,
        [&](const std::string& variant) {
            return std::make_unique<fb::SystemdServiceManager>(fb::LocalService(variant).name, variant,
                                                               fb::SystemdServiceManager::Place::standard(),
                                                               runner);
        },
        [](const std::string& variant) { return fb::servingProcess(fb::LocalService(variant)); }, std::cerr);
    if (headless) return *headless;
    // The screenshot walk refuses folders it cannot write or must not touch before anything runs.
    if (auto problem = fb::prepareSnapshotFolders(fb::LaunchOptions::parse(arguments))) {
        std::cerr << *problem << '\n';
        return 1;
    }
    return fb::FernbrightApp::run(argc, argv);
}
