/*
 * Turns the launcher's words into LaunchArguments in one pass from left to right. A single index
 * walks the list: value moves it past each operand, and the loop stops at the first word that is
 * no option, or just after "--", where the program begins. Options that describe the sandbox are
 * also kept word for word in options, which the inner stage parses again with this same code.
 * Input that does not fit throws, so no half-filled result reaches the caller.
 */
#include "FernbrightCage/LaunchArguments.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace fb {
namespace {

// The whole text must be the number: "80x" stops before the end, "99999999999" overflows int, and
// "-5" parses but falls out of range.
int portNumber(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw std::invalid_argument("The port " + std::string(text) + " is not a TCP port.");
    return port;
}

// "W0" and "W12" fit kind W; a bare "W" or "W1a" does not.
bool numbered(std::string_view name, char kind) {
    return name.size() > 1 && name[0] == kind &&
           name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

} // namespace

LaunchArguments parseLaunchArguments(const std::vector<std::string>& arguments) {
    LaunchArguments result;
    bool hasProfile = false;
    std::size_t i = 0;
    // Moves the shared index on, so each call takes the next word, even one that looks like an
    // option. Operands must be fetched in command-line order, one statement each.
    auto value = [&](const std::string& option) -> const std::string& {
        if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value.");
        return arguments[++i];
    };
    for (; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument == "--inside") {
            result.inside = true;
        } else if (argument == "--relay") {
            const auto& relay = value(argument);
            auto equals = relay.find('=');
            if (equals == std::string::npos) throw std::invalid_argument("--relay needs port=socket.");
            // Splits at the first "=", so the socket path may contain more of them.
            result.relays.emplace_back(portNumber(std::string_view(relay).substr(0, equals)),
                                       relay.substr(equals + 1));
        } else if (argument == "--data" || argument == "--read") {
            const auto& path = value(argument);
            (argument == "--data" ? result.hidden : result.readable).push_back(path);
            result.options.insert(result.options.end(), {argument, path});
        } else if (argument == "--git") {
            const auto& folder = value(argument);
            const auto& objects = value(argument);
            if (!folder.starts_with('/') || !objects.starts_with('/'))
                throw std::invalid_argument("--git needs two absolute folders.");
            result.git = Cage::Git{folder, objects};
            result.options.insert(result.options.end(), {argument, folder, objects});
        } else if (argument == "--own") {
            const auto& user = value(argument);
            const auto& own = value(argument);
            const auto& shown = value(argument);
            // An empty own folder is valid and asks for one that lasts only for the session.
            if (!user.starts_with('/') || !(own.empty() || own.starts_with('/')))
                throw std::invalid_argument("--own needs an absolute folder and another or none.");
            Cage::Own place{user, own};
            // "a/b" gives "a" (0 to 1), then "b" (2 to 3), and start becomes 4, which ends the
            // loop. An empty text shows no entries.
            for (std::size_t start = 0; start < shown.size();) {
                auto end = std::min(shown.find('/', start), shown.size());
                auto name = shown.substr(start, end - start);
                // The names are later appended to the user's folder, where "." or ".." would show
                // that folder itself or its parent.
                if (name.empty() || name == "." || name == "..")
                    throw std::invalid_argument("--own names an entry " + name + " that is none.");
                place.shown.push_back(std::move(name));
                start = end + 1;
            }
            result.own.push_back(std::move(place));
            result.options.insert(result.options.end(), {argument, user, own, shown});
        } else if (argument == "--gates") {
            // Not copied into options: the outer stage looks up the sockets and passes each one on
            // as --relay.
            result.gates = value(argument);
            if (result.gates.empty()) throw std::invalid_argument("--gates needs a folder.");
        } else if (argument == "-p") {
            result.profile = value(argument);
            hasProfile = true;
            result.options.insert(result.options.end(), {"-p", result.profile});
        } else if (argument == "-D") {
            const auto& parameter = value(argument);
            // The first "=" ends the name: "W1=/a=b" gives W1 and "/a=b".
            auto equals = parameter.find('=');
            std::string_view name = std::string_view(parameter).substr(0, equals);
            std::string content = equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
            if (equals == std::string::npos || content.empty())
                throw std::invalid_argument("The parameter " + parameter + " has no value.");
            if (numbered(name, 'W')) {
                result.writable.push_back(content);
            } else if (numbered(name, 'F')) {
                result.files.push_back(content);
            } else if (numbered(name, 'P')) {
                if (!content.starts_with("localhost:"))
                    throw std::invalid_argument("The parameter " + parameter + " names no loopback port.");
                // Skips the ten characters of "localhost:", so "localhost:8080" leaves "8080".
                result.ports.push_back(portNumber(std::string_view(content).substr(10)));
            } else {
                throw std::invalid_argument("The parameter " + std::string(name) + " is unknown.");
            }
            result.options.insert(result.options.end(), {"-D", parameter});
        } else if (argument == "--") {
            // Steps over the "--" itself, so that i stands on the program.
            ++i;
            break;
        } else if (argument.starts_with("-")) {
            throw std::invalid_argument("The option " + argument + " is unknown.");
        } else {
            // i stays on this word, the program; dashed words after it belong to the program.
            break;
        }
    }
    // A flag rather than a test for an empty profile, since -p may be given an empty text.
    if (!hasProfile) throw std::invalid_argument("No profile was given with -p.");
    // When the options used up all words, i equals the size and the command comes out empty.
    result.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    if (result.command.empty()) throw std::invalid_argument("No program was given.");
    return result;
}

} // namespace fb
