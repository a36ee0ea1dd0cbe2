#pragma once
// "--register" and "--unregister": turning the background service on or off without a window.

#include "ServiceManager.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fb {

/// The service manager of a variant.
using ServiceManagerMaker = std::function<std::unique_ptr<ServiceManager>(const std::string& variant)>;
/// The process serving a variant's socket now; none when nothing listens. Throws when it cannot be told.
using ServingProcess = std::function<std::optional<pid_t>(const std::string& variant)>;

/// Runs the command when the first argument asks for one and gives the exit status; none otherwise.
/// "--unregister" also stops a service still serving after its unit went (one started outside systemd),
/// as Turn Off does. Failures are written to `errors` as one line.
std::optional<int> runServiceCommand(const std::vector<std::string>& arguments,
                                     const ServiceManagerMaker& make, const ServingProcess& serving,
                                     std::ostream& errors);

} // namespace fb
