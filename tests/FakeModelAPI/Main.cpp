// A stand-in for a model vendor's HTTP API in tests of the real agent harnesses.
//   fake-model-api --mode anthropic|responses|chat [--listen ADDRESS] [--port N] [--script FILE] [--log FILE]
// Listens on the loopback address (127.0.0.1 unless given), prints the port it got on its own line,
// answers as the script says (Replies.hpp; without one, every prompt gets a call of `echo hi > out.txt`
// and then a closing text) and appends each request to the log as one JSON line {"method", "path", "body",
// "reply", "authorization"}, where "reply" says what was answered and "authorization" is the key the
// request carried. Every answer closes its connection.

#include "Replies.hpp"

#include <asio.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;
using asio::ip::tcp;

/// How long a held reply waits for its client at most.
constexpr auto holdLimit = std::chrono::minutes(10);

const char* const defaultScript = R"([{"when": "", "replies": [{"run": "echo hi > out.txt"},
                                                              {"say": "The command ran. Done."}]}])";

struct Options {
    fakeapi::Mode mode = fakeapi::Mode::anthropic;
    std::vector<fakeapi::Turn> turns;
    std::string address = "127.0.0.1";
    unsigned short port = 0;
    std::string log;
};

Options options(int argc, char** argv) {
    Options result;
    std::map<std::string, std::string> given;
    for (int i = 1; i + 1 < argc; i += 2)
        given[argv[i]] = argv[i + 1];
    static const std::map<std::string, fakeapi::Mode> modes{{"anthropic", fakeapi::Mode::anthropic},
                                                            {"responses", fakeapi::Mode::responses},
                                                            {"chat", fakeapi::Mode::chat}};
    auto mode = modes.find(given["--mode"]);
    if (mode == modes.end()) throw std::invalid_argument("--mode must be anthropic, responses or chat");
    result.mode = mode->second;
    if (given.count("--listen")) result.address = given["--listen"];
    if (given.count("--port")) result.port = static_cast<unsigned short>(std::stoi(given["--port"]));
    Json script;
    if (given.count("--script")) {
        std::ifstream in(given["--script"]);
        if (!in) throw std::invalid_argument("cannot read " + given["--script"]);
        script = Json::parse(in);
    } else {
        script = Json::parse(defaultScript);
    }
    result.turns = fakeapi::readScript(script);
    result.log = given["--log"];
    return result;
}

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// Waits until the client closes the connection, or the hold's limit passes.
asio::awaitable<void> hold(tcp::socket& socket) {
    asio::steady_timer limit(socket.get_executor(), holdLimit);
    limit.async_wait([&socket](std::error_code error) {
        if (!error) socket.close();
    });
    char byte = 0;
    std::error_code ended;
    while (!ended)
        co_await socket.async_read_some(asio::buffer(&byte, 1),
                                        asio::redirect_error(asio::use_awaitable, ended));
    limit.cancel();
}

asio::awaitable<void> serve(tcp::socket socket, fakeapi::Model& model, const std::string& log) {
    std::string buffer;
    auto end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                               asio::use_awaitable);
    std::istringstream head(buffer.substr(0, end));
    std::string method, path, line;
    head >> method >> path;
    std::getline(head, line);
    std::size_t length = 0;
    std::string authorization;
    while (std::getline(head, line) && line != "\r") {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = lower(line.substr(0, colon));
        if (name == "content-length") length = std::stoul(line.substr(colon + 1));
        // The key the harness signed in with, as an API key or a bearer token.
        if (name == "authorization" || name == "x-api-key") {
            authorization = line.substr(colon + 1);
            authorization.erase(0, authorization.find_first_not_of(' '));
        }
    }
    while (!authorization.empty() && authorization.back() == '\r')
        authorization.pop_back();
    buffer.erase(0, end);
    if (buffer.size() < length)
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(length - buffer.size()), asio::use_awaitable);
    auto body = Json::parse(buffer.substr(0, length), nullptr, false);
    if (body.is_discarded()) body = nullptr;
    auto reply = model.answer(method, path, body);
    if (!log.empty())
        std::ofstream(log, std::ios::app)
            << Json{{"method", method},
                    {"path", path},
                    {"body", body.is_null() ? Json(buffer.substr(0, length)) : body},
                    {"reply", reply.summary},
                    {"authorization", authorization}}
                   .dump()
            << "\n";
    std::string bytes = "HTTP/1.1 " + std::to_string(reply.status) +
                        (reply.status == 200 ? " OK" : " Too Many Requests") +
                        "\r\nContent-Type: " + reply.contentType + "\r\nCache-Control: no-cache\r\n";
    for (const auto& [name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    if (reply.contentType != "text/event-stream" && !reply.holds)
        bytes += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n" + reply.body;
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
    if (reply.holds) co_await hold(socket);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, fakeapi::Model& model, const std::string& log) {
    for (;;) {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), model, log), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        auto given = options(argc, argv);
        fakeapi::Model model(given.mode, std::move(given.turns));
        asio::io_context context;
        tcp::acceptor acceptor(context, {asio::ip::make_address(given.address), given.port});
        std::cout << acceptor.local_endpoint().port() << std::endl;
        asio::co_spawn(context, listen(acceptor, model, given.log), asio::detached);
        context.run();
    } catch (const std::exception& error) {
        std::cerr << "fake-model-api: " << error.what() << "\n";
        return 2;
    }
}
