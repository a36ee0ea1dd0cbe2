/*
 * Installs, queries and stops the background service by writing a user unit file and running
 * systemctl, or launches the program directly for one session. Registering writes the unit,
 * reloads systemd and then enables it; unregistering undoes this and removes the file even when
 * systemd fails. Questions about the state turn errors into an answer, while registering and
 * unregistering throw. A session start records where the log ended, and the later log reading
 * depends on that mark.
 */
#include "SystemdServiceManager.hpp"

#include "DetachedLaunch.hpp"
#include "ServiceProcess.hpp"

#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace fb {

namespace {

// For commands that change something; the questions below use the shorter probeTimeout.
constexpr double runTimeout = 30;
constexpr double probeTimeout = 10;
/// As long as systemd gives the service's own stop (TimeoutStopSec).
constexpr auto stopPatience = std::chrono::seconds(30);

// An unset and an empty HOME are treated alike and give the root folder.
std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

} // namespace

// Wraps the argument in double quotes so that spaces do not split it. For example, /opt/a b/50%
// becomes "/opt/a b/50%%", and a quote inside gets a backslash before it.
std::string quotedForUnit(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '\\') quoted += '\\';
        // systemd expands specifiers and variables in command lines; double them to keep them literal.
        if (c == '%') quoted += '%';
        if (c == '$') quoted += '$';
        quoted += c;
    }
    return quoted + "\"";
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. With it unset and HOME at /home/u,
// units go to /home/u/.config/systemd/user.
SystemdServiceManager::Place SystemdServiceManager::Place::standard() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base =
        config && *config == '/' ? std::filesystem::path(config) : homeFolder() / ".config";
    std::error_code ignored;
    // This link names the running executable, so the service program is looked for beside it
    // whatever the working directory is.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return {base / "systemd" / "user", self.parent_path() / "FernbrightHost"};
}

// The runner is kept by reference and must outlive this object.
SystemdServiceManager::SystemdServiceManager(std::string serviceName, std::string variant, Place place,
                                             CommandRunner& runner)
    : serviceName(std::move(serviceName)), variant(std::move(variant)), place(std::move(place)),
      runner(runner) {}

// With mixed killing, systemd sends the stop signal to the main process alone and kills what
// remains of the group afterwards. Restart=on-failure leaves a service that exits cleanly stopped.
// The stop timeout must stay equal to stopPatience.
std::string SystemdServiceManager::unitText() const {
    std::string command = quotedForUnit(place.hostProgram.string());
    if (!variant.empty()) command += " --variant " + quotedForUnit(variant);
    return "[Unit]\n"
           "Description=Fern Bright Host\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           command +
           "\n"
           "KillMode=mixed\n"
           // Its children's cgroups are made below its own, which systemd then leaves to it.
           "Delegate=yes\n"
           "TimeoutStopSec=30\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// Returns the output whatever the exit status; callers that need success go through require.
ProcessOutput SystemdServiceManager::systemctl(std::vector<std::string> arguments, double timeout) {
    arguments.insert(arguments.begin(), "--user");
    return runner.run("systemctl", arguments, timeout);
}

void SystemdServiceManager::require(std::vector<std::string> arguments) {
    auto output = systemctl(std::move(arguments), runTimeout);
    if (!output.ok()) {
        auto complaint = output.errorText();
        throw HostError(complaint.empty() ? "systemctl exited with status " + std::to_string(output.status)
                                          : complaint);
    }
}

// The cheap file checks come first, so systemctl is asked only when both the program and the unit
// file exist. A manager that cannot be reached counts as notFound, not as notRegistered.
ServiceStatus SystemdServiceManager::status() {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(place.hostProgram, ignored)) return ServiceStatus::notFound;
    if (!std::filesystem::exists(unitPath(), ignored)) return ServiceStatus::notRegistered;
    try {
        auto output = systemctl({"is-enabled", unitName()}, probeTimeout);
        if (output.ok()) return ServiceStatus::enabled;
        // A manager that answers names the unit's state ("disabled", …); without one nothing is printed.
        return unicode::trimmed(output.text(), unicode::isBlankOrNewline).empty()
                   ? ServiceStatus::notFound
                   : ServiceStatus::notRegistered;
    } catch (const std::exception&) {
        return ServiceStatus::notFound;
    }
}

void SystemdServiceManager::requireProgram() const {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(place.hostProgram, ignored))
        throw HostError("The background service's program is missing: there is no FernbrightHost in " +
                        place.hostProgram.parent_path().string() + ".");
}

// The exit status is left out on purpose of the answer: systemctl also exits non-zero for a
// running but "degraded" manager, which can still take units.
bool SystemdServiceManager::available() {
    try {
        // A manager that answers names its state; "offline" is printed when there is none.
        auto output = systemctl({"is-system-running"}, probeTimeout);
        // Kept in a local because the trimmed state is a view into it.
        auto whole = output.text();
        auto state = unicode::trimmed(whole, unicode::isBlankOrNewline);
        return !state.empty() && state != "offline";
    } catch (const std::exception&) {
        return false;
    }
}

void SystemdServiceManager::registerService() {
    // A unit naming a missing program would be enabled and then fail at every start.
    requireProgram();
    std::error_code ignored;
    // Must be read before the write below, after which the file exists either way.
    const bool existed = std::filesystem::exists(unitPath(), ignored);
    // An existing unit is overwritten, so registering again brings it up to date with the current
    // program path and variant. systemd sees the new text only after the reload, which therefore
    // precedes enabling.
    writeAtomically(unitPath(), unitText());
    try {
        require({"daemon-reload"});
        require({"enable", "--now", unitName()});
    } catch (const std::exception&) {
        // A unit file this call made does not outlive its failure.
        if (!existed) {
            std::filesystem::remove(unitPath(), ignored);
            // Lets systemd forget the removed unit. A failure here is swallowed so that the first
            // error is the one rethrown.
            try {
                systemctl({"daemon-reload"}, runTimeout);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

// Without a unit file there is nothing to undo, so a second call does nothing.
void SystemdServiceManager::unregisterService() {
    std::error_code missing;
    if (!std::filesystem::exists(unitPath(), missing)) return;
    // The unit file goes whatever systemd says, so the service cannot come back at the next login.
    std::optional<std::string> stopFailure;
    try {
        require({"disable", "--now", unitName()});
    } catch (const std::exception& e) {
        stopFailure = e.what();
    }
    std::error_code removal;
    std::filesystem::remove(unitPath(), removal);
    // A unit file that stays could start the service again, so this failure is reported ahead of a
    // failed stop.
    if (removal)
        throw HostError("The unit file " + unitPath().string() +
                        " could not be removed: " + removal.message() + ".");
    if (stopFailure)
        throw HostError("systemd could not stop the background service (" + *stopFailure +
                        "); its unit file was removed, so it will not start at the next login.");
    require({"daemon-reload"});
}

void SystemdServiceManager::startForSession(const std::filesystem::path& dataDirectory) {
    requireProgram();
    std::error_code made;
    // The call returns true only when it made the folder, so an existing folder keeps its
    // permissions and a new one is opened to its owner alone.
    if (std::filesystem::create_directories(dataDirectory, made))
        std::filesystem::permissions(dataDirectory, std::filesystem::perms::owner_all, made);
    std::vector<std::string> arguments;
    if (!variant.empty()) arguments.insert(arguments.end(), {"--variant", variant});
    arguments.insert(arguments.end(), {"--data", dataDirectory.string()});
    const auto log = logPath(dataDirectory);
    // What earlier runs wrote is no word on this one.
    std::error_code missing;
    // Measured before the launch, or the new run's first lines could be skipped. On error
    // file_size gives the largest possible number, which would hide all later output, hence the
    // reset to 0.
    sessionLogStart = std::filesystem::file_size(log, missing);
    if (missing) sessionLogStart = 0;
    launchDetached(place.hostProgram, arguments, log);
}

// Gives the last line that is not blank among what the latest session start added to the log, or
// an empty string when there is none or the log cannot be read.
std::string SystemdServiceManager::sessionLogTail(const std::filesystem::path& dataDirectory) {
    constexpr std::uint64_t window = 4096;
    try {
        auto file = SafeFile::tryOpen(logPath(dataDirectory));
        if (!file) return {};
        const auto size = file->size();
        if (size <= sessionLogStart) return {};
        // Reads at most the last 4096 bytes and nothing from before the mark. With the mark at
        // 1000, a log of 9000 bytes is read from 4904 and one of 3000 from 1000. The size test
        // before the subtraction keeps the unsigned value from wrapping.
        const auto from = std::max<std::uint64_t>(sessionLogStart, size > window ? size - window : 0);
        const auto text = file->readAt(from, window);
        auto lines = unicode::split(text, unicode::isNewline);
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (auto kept = unicode::trimmed(*line, unicode::isBlankOrNewline); !kept.empty())
                return std::string(kept);
    } catch (const std::exception&) {
    }
    return {};
}

void SystemdServiceManager::stopProcess(pid_t pid) {
    endServiceProcess(pid, stopPatience);
}

// Makes one attempt and reports nothing: the exit status is not read and exceptions are dropped.
void SystemdServiceManager::restart() {
    try {
        systemctl({"restart", unitName()}, runTimeout);
    } catch (const std::exception&) {
    }
}

// Idle means that the service has no child processes. No main process, or none that can be
// learned, counts as idle; children that cannot be read count as busy.
bool SystemdServiceManager::isIdle() {
    std::int64_t pid = 0;
    try {
        auto output = systemctl({"show", "-p", "MainPID", "--value", unitName()}, probeTimeout);
        auto whole = output.text();
        auto text = unicode::trimmed(whole, unicode::isBlankOrNewline);
        // from_chars does not skip leading blanks, so it needs the trimmed text. systemd prints 0
        // for a unit without a main process.
        if (!output.ok() || std::from_chars(text.data(), text.data() + text.size(), pid).ec != std::errc{})
            pid = 0;
    } catch (const std::exception&) {
        pid = 0;
    }
    if (pid <= 0) return true;
    try {
        // pgrep exits 1 when the process has no children; anything else means they could not be read.
        auto output = runner.run("pgrep", {"-P", std::to_string(pid)}, probeTimeout);
        if (output.status == 1) return true;
        return output.ok() && unicode::trimmed(output.text(), unicode::isBlankOrNewline).empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace fb
