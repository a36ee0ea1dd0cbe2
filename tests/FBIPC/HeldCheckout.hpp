#pragma once
// A repository whose checkout can hold git: checking out held.txt runs a filter that, once told, waits
// for good the first time in a worktree whose folder holds a given part, so git stays inside
// "worktree add" until it is ended.

#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace fb::test {

class HeldCheckout {
public:
    /// Commits held.txt with its filter into `repo`; the filter and its marks live in `folder`.
    HeldCheckout(const std::filesystem::path& folder, const std::filesystem::path& repo)
        : pattern(folder / "pattern"), held(folder / "held") {
        std::filesystem::path filter = folder / "hold.sh";
        std::ofstream(filter) << "#!/bin/sh\n"
                              << "if [ -e '" << pattern.string() << "' ] && [ ! -e '" << held.string()
                              << "' ]; then\n"
                              << "  case \"$PWD\" in *\"$(cat '" << pattern.string() << "')\"*)\n"
                              << "    touch '" << held.string() << "'\n"
                              << "    while :; do sleep 1; done;;\n"
                              << "  esac\n"
                              << "fi\n"
                              << "exec cat\n";
        std::filesystem::permissions(filter, std::filesystem::perms::owner_all);
        std::ofstream(repo / ".gitattributes", std::ios::app) << "held.txt filter=hold\n";
        std::ofstream(repo / "held.txt") << "held\n";
        support::git(repo, {"add", "-A"});
        support::git(repo, {"commit", "-q", "-m", "held"});
        support::git(repo, {"config", "filter.hold.smudge", filter.string()});
    }

    /// From now on, the first worktree made in a folder whose path holds `part` holds its git (again, after
    /// an earlier hold).
    void hold(const std::string& part) const {
        std::filesystem::remove(held);
        std::ofstream(pattern) << part;
    }

    /// Waits until a git is held there.
    bool awaitHeld() const {
        using namespace std::chrono_literals;
        return eventually([&] { return std::filesystem::exists(held); }, 120s, 5ms);
    }

private:
    std::filesystem::path pattern;
    std::filesystem::path held;
};

} // namespace fb::test
