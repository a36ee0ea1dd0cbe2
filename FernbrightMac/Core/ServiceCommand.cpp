#include "ServiceCommand.hpp"

#include "FBCore/HostError.hpp"

namespace fb {

std::optional<int> runServiceCommand(const std::vector<std::string>& arguments,
                                     const ServiceManagerMaker& make, std::ostream& errors) {
    if (arguments.empty() || (arguments[0] != "--register" && arguments[0] != "--unregister"))
        return std::nullopt;
    // Only "--variant" right after the command is read; the rest of the line is ignored.
    const std::string variant = arguments.size() >= 3 && arguments[1] == "--variant" ? arguments[2] : "";
    try {
        auto manager = make(variant);
        const auto status = manager->status();
        if (arguments[0] == "--register") {
            if (status != ServiceStatus::enabled) manager->registerService();
            if (manager->status() != ServiceStatus::enabled)
                throw HostError("The systemd user unit of the background service could not be enabled; "
                                "systemctl --user status tells why.");
        } else if (status == ServiceStatus::enabled || status == ServiceStatus::requiresApproval) {
            manager->unregisterService();
        }
        return 0;
    } catch (const std::exception& e) {
        errors << e.what() << "\n";
        return 1;
    }
}

} // namespace fb
