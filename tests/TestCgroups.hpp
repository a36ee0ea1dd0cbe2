#pragma once
// Cgroups a test or a benchmark makes for the service it starts: a pids limit, and a cgroup v2 folder of its
// own as a systemd user service's manager delegates one. Either is left empty where this machine does not let
// this process make it.

#include "FBCore/ChildCgroup.hpp"
#include "FBCore/Values.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace fb::test {

/// A pids limit of the machine's cgroups (the v1 pids hierarchy, which leaves the service's own cgroups
/// alone), where this process may make one; a process joins it by writing its id into its cgroup.procs. What
/// is left in it is killed when it goes.
class PidsLimit {
public:
    explicit PidsLimit(int most) {
        std::filesystem::path folder = "/sys/fs/cgroup/pids/fernbright-test-" + UUID::random().string();
        std::error_code error;
        if (!std::filesystem::create_directory(folder, error)) return;
        std::ofstream(folder / "pids.max") << most << std::flush;
        int set = 0;
        std::ifstream(folder / "pids.max") >> set;
        if (set == most)
            path = folder;
        else
            std::filesystem::remove(folder, error);
    }
    ~PidsLimit() {
        if (path.empty()) return;
        std::error_code error;
        for (int round = 0; round < 500 && !std::filesystem::remove(path, error); ++round) {
            std::ifstream members(path / "cgroup.procs");
            for (pid_t pid = 0; members >> pid;)
                ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    PidsLimit(const PidsLimit&) = delete;
    PidsLimit& operator=(const PidsLimit&) = delete;

    std::filesystem::path path;
};

/// A cgroup v2 folder of this test, made where this process may make one below its own, as a systemd user
/// service's manager delegates one; what starts while this process is in it starts there. This process
/// leaves it again at once, and what is left in it is killed when it goes.
class ServiceCgroup {
public:
    ServiceCgroup() {
        std::string own;
        for (std::ifstream groups("/proc/self/cgroup");
             std::getline(groups, own) && !own.starts_with("0::/");) {
        }
        if (!own.starts_with("0::/")) return;
        for (std::filesystem::path mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
            if (!std::filesystem::exists(mount / "cgroup.controllers")) continue;
            hierarchy = mount;
            origin = mount / own.substr(4);
            std::filesystem::path folder = origin / ("fernbright-test-" + UUID::random().string());
            std::error_code error;
            if (!std::filesystem::create_directory(folder, error)) continue;
            if (std::filesystem::exists(folder / "cgroup.kill")) {
                path = folder;
                return;
            }
            std::filesystem::remove(folder, error);
        }
    }
    ~ServiceCgroup() {
        if (path.empty()) return;
        std::ofstream(path / "cgroup.kill") << 1 << std::flush;
        std::error_code error;
        for (int round = 0; round < 500 && std::filesystem::exists(path); ++round) {
            for (const auto& below : std::filesystem::directory_iterator(path, error))
                if (below.is_directory()) std::filesystem::remove(below.path(), error);
            std::filesystem::remove(path, error);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ServiceCgroup(const ServiceCgroup&) = delete;
    ServiceCgroup& operator=(const ServiceCgroup&) = delete;

    /// Runs `start` with this process in the cgroup.
    template <class Start> void within(Start start) {
        // This process's own children's cgroups stay where they were found.
        ChildCgroup::home();
        std::ofstream(path / "cgroup.procs") << 0 << std::flush;
        start();
        std::ofstream(origin / "cgroup.procs") << 0 << std::flush;
    }

    std::filesystem::path path;
    /// Where the cgroup v2 hierarchy is mounted.
    std::filesystem::path hierarchy;

private:
    std::filesystem::path origin;
};

} // namespace fb::test
