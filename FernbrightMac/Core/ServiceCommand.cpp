#include "ServiceCommand.hpp"

#include "FBCore/HostError.hpp"

namespace fb {

std::optional<int> runServiceCommand(const std::vector<std::string>& arguments,
                                     const ServiceManagerMaker& make, const ServingProcess& serving,
                                     std::ostream& errors) {
    if (arguments.empty() || (arguments[0] != "--register" && arguments[0] != "--unregister"))
        return std::nullopt;
    // Only "--variant" right after the command is read; the rest of the line is ignored.
    const std::string variant = arguments.size() >= 3 && arguments[1] == "--variant" ? arguments[2] : "";
    // Each step's failure says which step could not be finished.
    auto step = [](const char* undone, auto&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            throw HostError(std::string(undone) + e.what());
        }
    };
    try {
        auto manager = make(variant);
        if (arguments[0] == "--register") {
            if (manager->status() != ServiceStatus::enabled)
                step("The background service was not registered: ", [&] { manager->registerService(); });
            if (manager->status() != ServiceStatus::enabled)
                throw HostError("The systemd user unit of the background service could not be enabled; "
                                "systemctl --user status tells why.");
        } else {
            // Whatever the manager says of the service, what was registered for it goes.
            step("The background service was not fully unregistered: ",
                 [&] { manager->unregisterService(); });
            // Still serving: started outside systemd. It runs as the user, who may stop it.
            step("The background service is still running: ", [&] {
                if (auto pid = serving(variant)) manager->stopProcess(*pid);
            });
        }
        return 0;
    } catch (const std::exception& e) {
        errors << e.what() << "\n";
        return 1;
    }
}

} // namespace fb
