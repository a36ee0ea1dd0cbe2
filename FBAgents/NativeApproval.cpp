/*
 * Words a network request as a permissions approval: the target goes into the command, the
 * explanation into the reason and the running commands into the detail.
 */
#include "NativeApproval.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"

namespace fb {

NativeApproval NativeApproval::connect(std::string token, std::string_view host, std::int64_t port,
                                       AgentKind agent, std::string directory,
                                       const std::vector<std::string>& running) {
    std::string target(host);
    // The web's usual ports go unmentioned: example.org on 8443 becomes "example.org:8443", on 443
    // just "example.org".
    if (port != 443 && port != 80) target += ":" + std::to_string(port);
    std::string name(label(agent));
    std::string detail =
        running.empty() ? "" : TextBound::head("Running now:\n" + joined(running, "\n"), 4000);
    // These values are positional, so they must follow the order of the struct's fields; the empty
    // braces are its files.
    return NativeApproval{
        std::move(token),
        ApprovalKind::permissions,
        "Connect to " + target,
        std::move(directory),
        name + " or a command it ran wants to reach " + std::string(host) +
            ". Fern Bright keeps this task off the network except for the hosts listed for " + name +
            " in Settings \u203A Agents.",
        {},
        std::move(detail),
    };
}

} // namespace fb
