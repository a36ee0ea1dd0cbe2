/*
 * Runs the register command with a manager whose program path points into an empty folder, and
 * checks that it fails before it has any side effect. The command gets its manager from the
 * factory passed to it, so the test sets the unit folder, the program path and the runner. The
 * exit status, the error text, the absent unit folder and the runner's count then show how far it
 * got.
 */
#include "FernbrightMac/Core/ServiceCommand.hpp"
#include "FernbrightMac/Core/SystemdServiceManager.hpp"

#include "FBIPC/IPCService.hpp"

#include <gtest/gtest.h>

#include <sstream>

// "--register" where the service's program is missing.

namespace fb {
namespace {

/// Counts the programs it is asked to run; every run succeeds.
class CountingRunner final : public CommandRunner {
public:
    int runs = 0;
    ProcessOutput run(const std::string&, const std::vector<std::string>&, double) override {
        ++runs;
        return {};
    }
};

TEST(ServiceRegistration, RegisterBesideNoHostRefusesAndWritesNothing) {
    const auto root = std::filesystem::temp_directory_path() / ("fb-register-" + std::to_string(::getpid()));
    // Create no more than "bin": if "units" exists at the end, registering made it. The process id
    // in the name keeps test processes that run side by side out of each other's folders.
    std::filesystem::create_directories(root / "bin");
    CountingRunner runner;
    std::ostringstream errors;
    const auto status = runServiceCommand(
        {"--register"},
        [&](const std::string& variant) {
            return std::make_unique<SystemdServiceManager>(
                LocalService(variant).name, variant,
                SystemdServiceManager::Place{root / "units", root / "bin" / "FernbrightHost"}, runner);
        },
        [](const std::string&) -> std::optional<pid_t> { return std::nullopt; }, errors);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.str(), "The background service was not registered: The background service's program is "
                            "missing: there is no FernbrightHost in " +
                                (root / "bin").string() + ".\n");
    EXPECT_FALSE(std::filesystem::exists(root / "units")) << "no unit file";
    EXPECT_EQ(runner.runs, 0) << "systemctl is not asked to enable anything";
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace fb
