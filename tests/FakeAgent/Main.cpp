// A stand-in for an agent harness in tests, played from a scenario file (JSON):
//   {"framing": "lf" or "rs", "ignoreTerm": bool, "steps": [step, ...]}
// Steps, each an object with one of these members:
//   "expect": a JSON subset; waits for a frame that contains it ("capture": {"name": "/json/pointer"})
//   "send": a JSON value; strings "${name}" become the captured value, "${name}" inside longer strings its
//   text "raw": bytes written as they are;  "sleep": milliseconds;  "stderr": text;  "exit": status "run": a
//   shell command (its "${name}"s filled in); "as": the name its trimmed output is captured under "waitTerm":
//   true; waits for SIGTERM (which then does not end the program)
// After the last step it reads its input to the end and exits with status 0.
// FAKE_AGENT_SCENARIO names the file; FAKE_AGENT_RECORD a folder that receives argv.json, env.json,
// frames (each frame received, one a line), input (the bytes received) and pid (this process as
// tests/DetachedHelpers.hpp `outsideId` reads it).

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

void writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        auto count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count <= 0) return;
        done += static_cast<std::size_t>(count);
    }
}

bool contains(const Json& actual, const Json& expected) {
    if (expected.is_object()) {
        if (!actual.is_object()) return false;
        for (const auto& [key, value] : expected.items())
            if (!actual.contains(key) || !contains(actual[key], value)) return false;
        return true;
    }
    if (expected.is_array()) {
        if (!actual.is_array() || actual.size() != expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (!contains(actual[i], expected[i])) return false;
        return true;
    }
    return actual == expected;
}

class Agent {
public:
    Agent(char separator, fs::path record) : separator(separator), record(std::move(record)) {}

    /// The next frame received; none at the end of input.
    std::optional<Json> next() {
        while (frames.empty()) {
            char buffer[65536];
            auto count = ::read(0, buffer, sizeof buffer);
            if (count <= 0) return std::nullopt;
            if (!record.empty())
                std::ofstream(record / "input", std::ios::app | std::ios::binary).write(buffer, count);
            pending.append(buffer, static_cast<std::size_t>(count));
            for (auto cut = pending.find(separator); cut != std::string::npos;
                 cut = pending.find(separator)) {
                auto frame = pending.substr(0, cut);
                pending.erase(0, cut + 1);
                if (frame.find_first_not_of(" \n\r\t") == std::string::npos) continue;
                if (!record.empty()) std::ofstream(record / "frames", std::ios::app) << frame << "\n";
                frames.push_back(Json::parse(frame, nullptr, false));
            }
        }
        auto frame = std::move(frames.front());
        frames.pop_front();
        return frame;
    }

    void send(const Json& value) {
        auto text = value.dump();
        writeAll(1, text + "\n" + (separator == '\n' ? "" : std::string(1, separator)));
    }

    Json fill(const Json& value) const {
        if (value.is_object()) {
            Json out = Json::object();
            for (const auto& [key, member] : value.items())
                out[key] = fill(member);
            return out;
        }
        if (value.is_array()) {
            Json out = Json::array();
            for (const auto& element : value)
                out.push_back(fill(element));
            return out;
        }
        if (!value.is_string()) return value;
        auto text = value.get<std::string>();
        for (const auto& [name, captured] : captures) {
            auto mark = "${" + name + "}";
            if (text == mark) return captured;
            auto shown = captured.is_string() ? captured.get<std::string>() : captured.dump();
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + shown.size()))
                text.replace(at, mark.size(), shown);
        }
        return text;
    }

    std::map<std::string, Json> captures;

private:
    char separator;
    fs::path record;
    std::string pending;
    std::deque<Json> frames;
};

/// This process as tests find it from outside a namespace of its own (tests/DetachedHelpers.hpp,
/// `outsideId`): its process-id namespace, its start time and its ids from its /proc's namespace down.
std::string ownLine() {
    std::error_code error;
    std::string line = fs::read_symlink("/proc/self/ns/pid", error).string();
    std::string stat;
    std::getline(std::ifstream("/proc/self/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string start;
    for (int index = 3; index <= 22 && fields >> start; ++index) {
    }
    line += " " + start;
    std::ifstream status("/proc/self/status");
    for (std::string entry; std::getline(status, entry);)
        if (entry.starts_with("NSpid:")) {
            std::istringstream ids(entry.substr(6));
            for (std::string id; ids >> id;)
                line += " " + id;
        }
    return line;
}

} // namespace

int main(int argc, char** argv, char** envp) {
    const char* scenarioPath = std::getenv("FAKE_AGENT_SCENARIO");
    if (!scenarioPath) {
        std::cerr << "Error: FAKE_AGENT_SCENARIO is not set\n";
        return 2;
    }
    std::ifstream in(scenarioPath);
    auto scenario = Json::parse(in);
    fs::path record = std::getenv("FAKE_AGENT_RECORD") ? std::getenv("FAKE_AGENT_RECORD") : "";
    if (!record.empty()) {
        Json args = Json::array(), environment = Json::object();
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        for (char** entry = envp; *entry; ++entry) {
            std::string text(*entry);
            auto equals = text.find('=');
            environment[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
        }
        std::ofstream(record / "argv.json") << args.dump();
        std::ofstream(record / "env.json") << environment.dump();
        std::ofstream(record / "pid") << ownLine();
    }
    if (scenario.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    for (const auto& step : scenario["steps"])
        if (step.contains("waitTerm")) ::sigprocmask(SIG_BLOCK, &term, nullptr);

    Agent agent(scenario.value("framing", "lf") == "rs" ? '\x1e' : '\n', record);
    for (const auto& step : scenario["steps"]) {
        if (step.contains("expect")) {
            while (true) {
                auto frame = agent.next();
                if (!frame) return 0;
                if (!contains(*frame, step["expect"])) continue;
                auto captures = step.value("capture", Json::object());
                for (const auto& [name, pointer] : captures.items())
                    agent.captures[name] =
                        frame->value(Json::json_pointer(pointer.get<std::string>()), Json());
                break;
            }
        } else if (step.contains("send")) {
            agent.send(agent.fill(step["send"]));
        } else if (step.contains("raw")) {
            writeAll(1, step["raw"].get<std::string>());
        } else if (step.contains("sleep")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep"].get<int>()));
        } else if (step.contains("stderr")) {
            writeAll(2, step["stderr"].get<std::string>());
        } else if (step.contains("run")) {
            std::string output;
            if (FILE* pipe = ::popen(agent.fill(step["run"]).get<std::string>().c_str(), "r")) {
                char buffer[4096];
                for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                    output.append(buffer, count);
                ::pclose(pipe);
            }
            while (!output.empty() && output.back() == '\n')
                output.pop_back();
            if (step.contains("as")) agent.captures[step["as"].get<std::string>()] = output;
        } else if (step.contains("exit")) {
            return step["exit"].get<int>();
        } else if (step.contains("waitTerm")) {
            int signal = 0;
            ::sigwait(&term, &signal);
        }
    }
    while (agent.next()) {
    }
    return 0;
}
