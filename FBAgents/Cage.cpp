/*
 * Turns the grants of a confined agent into a profile with numbered parameters and a launcher
 * command line, and predicts which paths the agent will find replaced. A cage for a task starts in
 * forTask, which gathers folders, Git locations and ports; wrap then renders the profile and puts
 * the launcher's options before it and the program after it. The prediction in hides reads the
 * same fields together with the shared list of hidden folders, so a change to what wrap hands to
 * the launcher usually needs its counterpart there.
 */
#include "FBAgents/Cage.hpp"

#include "FBAgents/CageHidden.hpp"
#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/Unicode.hpp"

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

/// The path as an absolute file path without dot segments or a trailing slash.
std::string standardized(const std::string& path) {
    // An empty path stays empty; joined to the current directory it would turn an unset folder
    // into a grant of that directory.
    if (path.empty()) return path;
    fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::current_path() / path;
    std::string text = p.lexically_normal().string();
    // Normalizing can leave a trailing slash ("/a/b/../" becomes "/a/"), which would spoil the
    // comparisons that append "/" to a folder. The size check keeps the root as "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

/// A small Git pointer file: an agent of the worktree may have planted a link or a FIFO in its place.
std::optional<std::string> readText(const std::string& path) {
    return SafeFile::tryRead(path, 4096);
}

std::string trimmedLine(std::string_view text) {
    return std::string(unicode::trimmed(text, unicode::isBlankOrNewline));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

/// Parameters of one kind: each spelling once, never empty or the root, numbered on from `parameters`.
std::vector<std::string> named(const std::string& prefix, const std::vector<std::string>& paths,
                               std::vector<Cage::Parameter>& parameters) {
    // The number is the size of the shared list, so it runs on across kinds: with /tmp and
    // /home/u/w writable and no links, W0 is /tmp, W1 /private/tmp and W2 /home/u/w, and the first
    // file is F3. Repeats are dropped within one call only. The root is skipped because a subpath
    // rule on it would cover the whole disk.
    std::vector<std::string> values;
    for (const auto& path : paths)
        for (auto& spelling : Cage::spellings(path))
            if (!spelling.empty() && spelling != "/" &&
                std::find(values.begin(), values.end(), spelling) == values.end())
                values.push_back(std::move(spelling));
    std::vector<std::string> names;
    for (auto& value : values) {
        std::string name = prefix + std::to_string(parameters.size());
        parameters.push_back({name, std::move(value)});
        names.push_back(std::move(name));
    }
    return names;
}

// No names give an empty string, by which profile knows to leave the rule out.
std::string joined(const std::vector<std::string>& names, const char* open, const char* close) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ' ';
        out += open + name + close;
    }
    return out;
}

/// Whether bubblewrap can make every namespace it is asked for here (user namespaces may be off).
bool bubblewrapWorks() {
    // The program can be installed while the kernel refuses it namespaces, so a trial run of
    // /bin/true decides. A HostError from the run counts as not working.
    if (!isExecutableFile(Cage::bubblewrap)) return false;
    try {
        return Subprocess::run(Cage::bubblewrap, {"--unshare-all", "--ro-bind", "/", "/", "/bin/true"},
                               std::nullopt, Environment{{"PATH", "/usr/bin:/bin"}}, std::nullopt, 10)
            .ok();
    } catch (const HostError&) {
        return false;
    }
}

} // namespace

// The plain spelling comes first and equal ones collapse: "/tmp/x/" without links gives "/tmp/x"
// and "/private/tmp/x". An empty path gives one empty spelling, which callers must filter out, as
// `named` does.
std::vector<std::string> Cage::spellings(const std::string& path) {
    std::vector<std::string> out;
    auto add = [&](std::string spelling) {
        if (std::find(out.begin(), out.end(), spelling) == out.end()) out.push_back(std::move(spelling));
    };
    std::string plain = standardized(path);
    add(plain);
    std::error_code ec;
    auto resolved = plain.empty() ? fs::path() : fs::weakly_canonical(plain, ec);
    // weakly_canonical accepts a path whose last parts do not exist yet. When it fails, the plain
    // spelling is offered again and dropped as a repeat.
    add(ec || resolved.empty() ? plain : standardized(resolved.string()));
    // The added "/" keeps a sibling such as "/tmpfoo" from counting as below "/tmp".
    for (const char* root : {"/tmp", "/var", "/etc"})
        if (plain == root || startsWith(plain, std::string(root) + "/")) add("/private" + plain);
    return out;
}

Cage::Profile Cage::profile() const {
    Profile result;
    auto folders = joined(named("W", writable, result.parameters), "(subpath (param \"", "\"))");
    std::vector<std::string> withLocks;
    for (const auto& file : files) {
        withLocks.push_back(file);
        withLocks.push_back(file + ".lock");
    }
    auto fileRules = joined(named("F", withLocks, result.parameters), "(literal (param \"", "\"))");

    // The last matching rule wins in this profile language, so each broad denial must stand before
    // the allowances that narrow it.
    std::vector<std::string> lines = {
        "(version 1)",
        "(allow default)",
        "(deny file-write*)",
        "(allow file-write* (literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/tty\") "
        "(literal \"/dev/ptmx\") (literal \"/dev/dtracehelper\")",
        "  (regex #\"^/dev/ttys[0-9]+$\") (regex #\"^/dev/fd/[0-9]+$\"))",
    };
    // An allowance without a filter would apply to every path, so it is written only when there is
    // something to name.
    if (!folders.empty()) lines.push_back("(allow file-write* " + folders + ")");
    if (!fileRules.empty()) lines.push_back("(allow file-write* " + fileRules + ")");
    lines.push_back("(deny network-outbound)");
    lines.push_back("(allow network-outbound (literal \"/private/var/run/mDNSResponder\") "
                    "(literal \"/private/var/run/syslog\"))");
    lines.push_back("(deny network-inbound)");
    lines.push_back("(allow network-inbound (local unix-socket) (local ip \"localhost:*\"))");
    if (!folders.empty()) lines.push_back("(allow network-outbound (remote unix-socket " + folders + "))");
    // Ports are numbered by their own index, unlike W and F: ports {8080, 9000} give P0
    // "localhost:8080" and P1 "localhost:9000".
    for (std::size_t i = 0; i < ports.size(); ++i) {
        lines.push_back("(allow network-outbound (remote ip (param \"P" + std::to_string(i) + "\")))");
        result.parameters.push_back({"P" + std::to_string(i), "localhost:" + std::to_string(ports[i])});
    }
    for (const auto& line : lines)
        result.text += line + "\n";
    return result;
}

// The order is the launcher's options, the profile, its parameters, then the program with its
// arguments.
Cage::Command Cage::wrap(const std::string& program, const std::vector<std::string>& arguments) const {
    auto rendered = profile();
    Command command{tool(), {}};
    for (const auto& folder : hidden)
        command.arguments.insert(command.arguments.end(), {"--data", folder});
    for (const auto& file : readable)
        command.arguments.insert(command.arguments.end(), {"--read", file});
    if (git) command.arguments.insert(command.arguments.end(), {"--git", git->folder, git->objects});
    for (const auto& place : own) {
        // The names travel as one argument joined by "/", {"a", "b"} as "a/b", so each must be a
        // plain entry name without a slash. With none the argument is empty but still passed,
        // which keeps --own at three values.
        std::string shown;
        for (const auto& name : place.shown)
            shown += (shown.empty() ? "" : "/") + name;
        command.arguments.insert(command.arguments.end(), {"--own", place.user, place.own, shown});
    }
    if (!gates.empty()) command.arguments.insert(command.arguments.end(), {"--gates", gates});
    command.arguments.insert(command.arguments.end(), {"-p", rendered.text});
    // Paths go in as values of their own and not into the profile text, so quotes or parentheses
    // in them cannot change its rules.
    for (const auto& parameter : rendered.parameters) {
        command.arguments.push_back("-D");
        command.arguments.push_back(parameter.name + "=" + parameter.value);
    }
    command.arguments.push_back(program);
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    return command;
}

// Compares the deepest hidden folder above the path with the deepest shown one. With /tmp hidden
// and /tmp/work writable, /tmp/work/a compares 4 with 9 and is seen, while /tmp/other compares 4
// with 0 and is hidden.
bool Cage::hides(const std::string& path, const std::map<std::string, std::string>& environment) const {
    auto real = [](const std::string& place) {
        std::error_code ec;
        auto resolved = place.empty() ? fs::path() : fs::weakly_canonical(standardized(place), ec);
        return ec || resolved.empty() ? standardized(place) : standardized(resolved.string());
    };
    const std::string at = real(path);
    // The deepest place that holds the path decides, as the launcher mounts the deeper over the shallower.
    auto deepest = [&](const std::vector<std::string>& places) {
        // All folders that match are ancestors of the same path or the path itself, so the longer
        // text is the deeper folder. Zero means that none matched.
        std::size_t depth = 0;
        for (const auto& place : places)
            if (auto folder = real(place);
                !folder.empty() && folder != "/" && (at == folder || startsWith(at, folder + "/")))
                depth = std::max(depth, folder.size());
        return depth;
    };
    // The launcher is given each spelling of the grants, and looks above each for data directories.
    std::vector<std::string> grants;
    for (const auto& granted : {writable, files})
        for (const auto& place : granted)
            for (auto& spelling : spellings(place))
                grants.push_back(std::move(spelling));
    for (const auto& place : own)
        grants.push_back(place.user);
    auto unseen = hiddenFolders(hidden, grants, gates, environment);
    std::vector<std::string> shown = readable;
    for (const auto& place : own) {
        unseen.push_back(place.user);
        for (const auto& name : place.shown)
            shown.push_back(place.user + "/" + name);
    }
    // A writable folder that is itself replaced must not count as shown: /tmp is both, and the tie
    // of 4 with 4 would report the private /tmp as the machine's own.
    for (const auto& folder : writable)
        if (std::find(unseen.begin(), unseen.end(), folder) == unseen.end()) shown.push_back(folder);
    shown.insert(shown.end(), files.begin(), files.end());
    if (git) shown.insert(shown.end(), {git->folder, git->objects});
    auto hiddenAt = deepest(unseen);
    return hiddenAt > 0 && hiddenAt > deepest(shown);
}

// The link names the running binary; if it cannot be read, the launcher is looked for in /usr/bin.
std::string Cage::tool() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ((ec ? fs::path("/usr/bin") : self.parent_path()) / "fernbright-cage").string();
}

bool Cage::isAvailable() {
    return isExecutableFile(tool()) && bubblewrapWorks();
}

std::vector<std::string> Cage::scratch() {
    // Never this process's temporary folder: what an agent left there, the engine would read. Nor the
    // user's cache, which unconfined programs read later: the agent gets a cache of its own.
    return {"/tmp"};
}

std::optional<std::string> Cage::userCache(const std::map<std::string, std::string>& environment) {
    // An entry of the environment wins even when it is empty or relative. An empty XDG_CACHE_HOME
    // there leads on to HOME, not to the engine's own XDG_CACHE_HOME.
    auto given = [&](const char* name) -> std::string {
        if (auto found = environment.find(name); found != environment.end()) return found->second;
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    if (std::string cache = given("XDG_CACHE_HOME"); cache.starts_with('/')) return standardized(cache);
    if (std::string home = given("HOME"); home.starts_with('/')) return standardized(home + "/.cache");
    return std::nullopt;
}

Cage::GitLocations Cage::gitFolders(const std::string& worktree) {
    std::error_code ec;
    // Only a linked worktree has a ".git" file; in a main checkout it is a folder, and the result
    // is empty.
    if (!fs::is_regular_file(worktree + "/.git", ec)) return {};
    auto pointer = readText(worktree + "/.git");
    if (!pointer || !startsWith(*pointer, "gitdir:")) return {};
    // Seven is the length of "gitdir:", so "gitdir: /r/.git/worktrees/a" leaves
    // "/r/.git/worktrees/a". A relative pointer counts from the worktree.
    std::string gitdir = trimmedLine(std::string_view(*pointer).substr(7));
    if (!startsWith(gitdir, "/")) gitdir = worktree + "/" + gitdir;

    // The pointer only leads to the repository; which Git folder is this worktree's, the repository's own
    // list of its worktrees says (a pointer rewritten outside the cage must not pick what is granted).
    auto commondir = readText(gitdir + "/commondir");
    if (!commondir) return {};
    std::string common = trimmedLine(*commondir);
    // Usually the file says "../..", which from /r/.git/worktrees/a normalizes to /r/.git.
    if (!startsWith(common, "/")) common = gitdir + "/" + common;
    common = standardized(common);
    // If the folder cannot be opened, the error code makes the loop run zero times and the result
    // is empty.
    for (const auto& entry : fs::directory_iterator(common + "/worktrees", ec)) {
        auto listed = readText(entry.path().string() + "/gitdir");
        if (!listed) continue;
        std::string file = trimmedLine(*listed);
        if (!startsWith(file, "/")) file = entry.path().string() + "/" + file;
        // Compares the files themselves, not their names, so a worktree reached through a link
        // still matches. An entry whose worktree is gone gives an error and false, and the search
        // goes on.
        std::error_code same;
        if (fs::equivalent(file, worktree + "/.git", same)) return {{entry.path().string()}, common};
    }
    return {};
}

Cage Cage::forTask(const AgentLaunch& launch, std::vector<int> ports) {
    Cage cage{scratch(), {}, std::move(ports)};
    if (!launch.dataDirectory.empty()) cage.hidden.push_back(launch.dataDirectory);
    // Without a home ownFolder returns an empty string, which asks for a cache that ends with the
    // session.
    if (auto user = userCache(launch.environment))
        cage.own.push_back({*user, ownFolder(launch.home, launch.kind, "cache")});
    auto git = gitFolders(launch.directory);
    // Returns before the worktree is made writable and leaves `git` unset, so no --git is passed.
    // The scratch folder stays writable.
    if (launch.access == AccessMode::readOnly) {
        // Shown where the launcher hides (a private /tmp, a data directory), never writable.
        cage.readable.push_back(launch.directory);
        if (git.common) cage.readable.push_back(*git.common);
        return cage;
    }
    cage.writable.push_back(launch.directory);
    // Both halves are needed: without a listed Git folder no --git is passed.
    if (git.common && !git.folders.empty()) cage.git = Git{git.folders.front(), *git.common + "/objects"};
    return cage;
}

std::string Cage::cacheFolder(const std::string& home, AgentKind kind) {
    return ownFolder(home, kind, "cache");
}

std::string Cage::ownFolder(const std::string& home, AgentKind kind, const std::string& name) {
    return home.empty() ? std::string() : home + "/" + std::string(rawValue(kind)) + "/" + name;
}

std::optional<int> Cage::freePort() {
    try {
        // Port 0 lets the system choose. The socket closes on return, so the number is not
        // reserved for the caller.
        asio::io_context context;
        asio::ip::tcp::acceptor socket(context, asio::ip::tcp::v4());
        socket.bind({asio::ip::address_v4::loopback(), 0});
        return socket.local_endpoint().port();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

} // namespace fb
