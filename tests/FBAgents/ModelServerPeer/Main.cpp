// A stand-in for R-Odez's model server in tests, steered by files in the model folder:
//   --check-model FOLDER   prints check.json, writes check-stderr to standard error, exits with check-exit;
//   --model FOLDER --port N ...   appends its pid to launches, writes stdout and stderr to its two outputs,
//   exits with status 3 when the file exit is there, else answers GET /health on 127.0.0.1:N.

#include <asio.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return {};
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (std::string folder = option(argc, argv, "--check-model"); !folder.empty()) {
        std::cout << slurp(fs::path(folder) / "check.json");
        std::cerr << slurp(fs::path(folder) / "check-stderr");
        auto status = slurp(fs::path(folder) / "check-exit");
        return status.empty() ? 0 : std::stoi(status);
    }
    fs::path folder = option(argc, argv, "--model");
    std::ofstream(folder / "launches", std::ios::app) << ::getpid() << "\n";
    std::cout << slurp(folder / "stdout") << std::flush;
    std::cerr << slurp(folder / "stderr") << std::flush;
    if (fs::exists(folder / "exit")) return 3;

    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context,
                                     {asio::ip::address_v4::loopback(),
                                      static_cast<std::uint16_t>(std::stoi(option(argc, argv, "--port")))});
    for (;;) {
        asio::ip::tcp::socket socket(context);
        acceptor.accept(socket);
        std::string request;
        std::error_code error;
        asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", error);
        std::string body = request.starts_with("GET /health ") ? "{\"status\":\"ok\"}" : "{}";
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        asio::write(socket, asio::buffer(answer), error);
    }
}
