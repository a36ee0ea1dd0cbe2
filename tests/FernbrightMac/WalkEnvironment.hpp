#pragma once
// The environment a screenshot walk of the real app runs in: this process's own, with a home, XDG folders
// and a temporary folder of the walk's own below its root.

#include "FBCore/Subprocess.hpp"

#include <filesystem>
#include <map>
#include <string>

extern char** environ;

namespace fb::testing_app {

inline Environment walkEnvironment(const std::filesystem::path& root) {
    Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, folder] : std::map<std::string, std::string>{{"HOME", "home"},
                                                                         {"XDG_CONFIG_HOME", "config"},
                                                                         {"XDG_DATA_HOME", "share"},
                                                                         {"XDG_STATE_HOME", "state"},
                                                                         {"XDG_CACHE_HOME", "cache"},
                                                                         {"XDG_RUNTIME_DIR", "runtime"},
                                                                         {"TMPDIR", "tmp"}}) {
        std::filesystem::create_directories(root / folder);
        std::filesystem::permissions(root / folder, std::filesystem::perms::owner_all);
        environment[name] = (root / folder).string();
    }
    environment.erase("QT_SCALE_FACTOR");
    environment["GIT_CONFIG_NOSYSTEM"] = "1";
    return environment;
}

} // namespace fb::testing_app
