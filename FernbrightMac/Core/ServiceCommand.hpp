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

/// Runs the command when the first argument asks for one and gives the exit status; none otherwise.
/// Failures are written to `errors` as one line.
std::optional<int> runServiceCommand(const std::vector<std::string>& arguments,
                                     const ServiceManagerMaker& make, std::ostream& errors);

} // namespace fb
