// A stand-in for a model vendor's HTTP API in tests of the real agent harnesses.
//   fake-model-api --mode anthropic|responses|chat [--listen ADDRESS] [--port N] [--command TEXT] [--log
//   FILE]
// Listens on the loopback address (127.0.0.1 unless given), prints the port it got on its own line,
// appends each request to the log as one JSON line {"method", "path", "body"} and answers as
// Replies.hpp says. Every answer closes its connection.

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

struct Options {
    fakeapi::Script script;
    std::string address = "127.0.0.1";
    unsigned short port = 0;
    std::string log;
};

Options options(int argc, char** argv) {
    Options result;
    result.script.command = "echo hi > out.txt";
    std::map<std::string, std::string> given;
    for (int i = 1; i + 1 < argc; i += 2)
        given[argv[i]] = argv[i + 1];
    static const std::map<std::string, fakeapi::Mode> modes{{"anthropic", fakeapi::Mode::anthropic},
                                                            {"responses", fakeapi::Mode::responses},
                                                            {"chat", fakeapi::Mode::chat}};
    auto mode = modes.find(given["--mode"]);
    if (mode == modes.end()) throw std::invalid_argument("--mode must be anthropic, responses or chat");
    result.script.mode = mode->second;
    if (given.count("--listen")) result.address = given["--listen"];
    if (given.count("--port")) result.port = static_cast<unsigned short>(std::stoi(given["--port"]));
    if (given.count("--command")) result.script.command = given["--command"];
    result.log = given["--log"];
    return result;
}

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

asio::awaitable<void> serve(tcp::socket socket, const Options& options) {
    std::string buffer;
    auto end = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                               asio::use_awaitable);
    std::istringstream head(buffer.substr(0, end));
    std::string method, path, line;
    head >> method >> path;
    std::getline(head, line);
    std::size_t length = 0;
    while (std::getline(head, line) && line != "\r") {
        auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == "content-length")
            length = std::stoul(line.substr(colon + 1));
    }
    buffer.erase(0, end);
    if (buffer.size() < length)
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(length - buffer.size()), asio::use_awaitable);
    auto body = Json::parse(buffer.substr(0, length), nullptr, false);
    if (body.is_discarded()) body = nullptr;
    if (!options.log.empty())
        std::ofstream(options.log, std::ios::app)
            << Json{{"method", method},
                    {"path", path},
                    {"body", body.is_null() ? Json(buffer.substr(0, length)) : body}}
                   .dump()
            << "\n";
    auto reply = fakeapi::answer(options.script, method, path, body);
    auto bytes = "HTTP/1.1 200 OK\r\nContent-Type: " + reply.contentType + "\r\nCache-Control: no-cache\r\n" +
                 (reply.contentType == "text/event-stream"
                      ? std::string()
                      : "Content-Length: " + std::to_string(reply.body.size()) + "\r\n") +
                 "Connection: close\r\n\r\n" + reply.body;
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, const Options& options) {
    for (;;) {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), options), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        auto given = options(argc, argv);
        asio::io_context context;
        tcp::acceptor acceptor(context, {asio::ip::make_address(given.address), given.port});
        std::cout << acceptor.local_endpoint().port() << std::endl;
        asio::co_spawn(context, listen(acceptor, given), asio::detached);
        context.run();
    } catch (const std::exception& error) {
        std::cerr << "fake-model-api: " << error.what() << "\n";
        return 2;
    }
}
