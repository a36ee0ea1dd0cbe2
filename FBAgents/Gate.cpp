/*
 * Opens one proxy gate on two listeners, a TCP port on loopback and a Unix socket, and turns each
 * accepted connection into a Passage. The TCP listener comes first because its port number names
 * the socket file. The accept loops, shedIdle and the work close() posts all run on one strand,
 * which is what guards the passage table without a lock. The credentials made in the constructor
 * leave through environment() and come back in each request, where they are compared with
 * authorization_.
 */
#include "FBAgents/Gate.hpp"

#include "FBAgents/GateAccept.hpp"
#include "FBAgents/GatePassage.hpp"
#include "FBAgents/TextLines.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/SocketFolder.hpp"
#include "FBCore/Unicode.hpp"
#include "FBCore/Values.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fb {
namespace {

constexpr const char* proxyUser = "fernbright";

/// Makes the folder when it is missing; it must then be ours, a real folder, and closed to others.
void prepareFolder(const std::string& folder) {
    bool isPrivate = false;
    try {
        // A system error arrives as an exception with its cause, while a folder that fails the
        // privacy test only returns false.
        isPrivate = SocketFolder::makePrivate(folder);
    } catch (const std::system_error& error) {
        throw HostError("The network gate could not open: " + error.code().message());
    }
    if (!isPrivate)
        throw HostError("The network gate could not open: " + folder + " is not a private folder.");
}

// Strips the brackets of an IPv6 literal, so "[FE80::1]" and "fe80::1" become the same key.
std::string lowercasedHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return unicode::lowercased(host);
}

} // namespace

Gate::Gate(asio::any_io_executor executor, std::optional<GateURL> onward, Verdict verdict,
           std::vector<std::string> named, GateLimits limits)
    : executor_(executor), strand_(asio::make_strand(executor)), tcp_(strand_), unix_(strand_),
      verdict_(std::move(verdict)), onward_(std::move(onward)), limits_(limits) {
    // Normalised exactly as isNamed normalises its argument; otherwise the plain string comparison
    // there would miss.
    for (auto& host : named)
        named_.push_back(lowercasedHost(std::move(host)));
    auto token = UUID::random().string();
    token_.clear();
    std::copy_if(token.begin(), token.end(), std::back_inserter(token_), [](char c) { return c != '-'; });
    std::string credentials = std::string(proxyUser) + ":" + token_;
    // The complete header value is built once, because authorized() compares a request's value
    // with it byte for byte.
    authorization_ = "Basic " + base64Encode(Bytes(credentials.begin(), credentials.end()));
}

asio::awaitable<std::shared_ptr<Gate>> Gate::open(std::optional<GateURL> onward, Verdict verdict,
                                                  std::vector<std::string> named, std::string socketFolder,
                                                  GateLimits limits) {
    auto executor = co_await asio::this_coro::executor;
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
    // shared_from_this in accept and close.
    std::shared_ptr<Gate> gate(
        new Gate(executor, std::move(onward), std::move(verdict), std::move(named), limits));
    try {
        // Port 0 lets the system choose a free port, which is read back after listening.
        asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
        gate->tcp_.open(asio::generic::stream_protocol(loopback.protocol()));
        gate->tcp_.bind(loopback);
        gate->tcp_.listen();
        auto bound = gate->tcp_.local_endpoint();
        // The generic endpoint exposes only a raw socket address, whose port is in network byte
        // order.
        gate->port_ = ntohs(reinterpret_cast<const sockaddr_in*>(bound.data())->sin_port);
    } catch (const std::system_error& error) {
        throw HostError("The network gate could not open: " + error.code().message());
    }

    try {
        if (socketFolder.empty()) {
            auto folder = SocketFolder::user();
            if (!folder) throw HostError("The network gate could not open: no home folder is known.");
            socketFolder = folder->string();
        }
        gate->socketPath_ = socketPath(socketFolder, gate->port_);
        // A Unix socket address has a small fixed room for its path, so the length is tested
        // before any folder is made.
        if (!SocketFolder::fitsAddress(gate->socketPath_))
            throw HostError("The network gate could not open: " +
                            std::make_error_code(std::errc::filename_too_long).message());
        // A fresh state folder may lack its parents; the folder itself must be private.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(socketFolder).parent_path(), ignored);
        prepareFolder(socketFolder);
    } catch (const HostError&) {
        // The TCP listener is already open here and must not outlive a failed opening.
        gate->tcp_.close();
        throw;
    }
    // Binding fails when the path exists, so a socket file left from an earlier run is removed
    // first.
    try {
        ::unlink(gate->socketPath_.c_str());
        asio::local::stream_protocol::endpoint local(gate->socketPath_);
        gate->unix_.open(asio::generic::stream_protocol(local.protocol()));
        gate->unix_.bind(local);
        gate->unix_.listen();
    } catch (const std::system_error& error) {
        gate->tcp_.close();
        throw HostError("The network gate could not open: " + error.code().message());
    }

    asio::co_spawn(gate->strand_, gate->accept(gate->tcp_), asio::detached);
    asio::co_spawn(gate->strand_, gate->accept(gate->unix_), asio::detached);
    co_return gate;
}

asio::awaitable<void> Gate::accept(Acceptor& acceptor) {
    // The loop owns the gate until its listener closes, so dropping the outside pointers does not
    // stop it; close() does.
    auto self = shared_from_this();
    for (;;) {
        // Out of descriptors: an idle passage gives its own back.
        auto socket = co_await acceptPatiently(acceptor, [this] { return shedIdle(); });
        if (!socket) co_return;
        // shedIdle is asked only at the limit. With 256 passages it erases one, leaving 255, and
        // the newcomer brings the count back to 256.
        if (passages_.size() >= limits_.passages && !shedIdle()) continue; // the newcomer closes
        // Numbers start at 1 and grow with each connection, which lets shedIdle tell the oldest.
        auto passage = std::make_shared<Passage>(self, std::move(*socket), ++accepted_);
        passages_[passage.get()] = passage;
        passage->begin(limits_.headTimeout);
    }
}

bool Gate::shedIdle() {
    Passage* oldest = nullptr;
    // The table is ordered by pointer, not by age, so every entry is looked at. With 4 already
    // tunnelling and 7 and 9 still sending heads, 7 is chosen.
    for (const auto& [key, passage] : passages_)
        if (passage->isReadingHead() && (!oldest || passage->number() < oldest->number())) oldest = key;
    if (!oldest) return false;
    // end() erases the passage from the table, which inside the loop would invalidate the
    // iterator.
    oldest->end();
    return true;
}

void Gate::close() {
    // Posting keeps the teardown from racing the accept loops, and the captured pointer keeps the
    // gate alive until it has run.
    asio::post(strand_, [self = shared_from_this()] {
        std::error_code ignored;
        self->tcp_.close(ignored);
        // On a second close() the socket is no longer open, so the path is not unlinked again.
        if (self->unix_.is_open()) {
            self->unix_.close(ignored);
            ::unlink(self->socketPath_.c_str());
        }
        // cancel() leaves the table alone; end() would erase entries during this iteration.
        for (auto& [_, passage] : self->passages_)
            passage->cancel();
        self->passages_.clear();
    });
}

// Both spellings of each name are set, since programs differ in which they read.
std::map<std::string, std::string> Gate::environment() const {
    std::string address =
        "http://" + std::string(proxyUser) + ":" + token_ + "@127.0.0.1:" + std::to_string(port_);
    return {
        {"NODE_USE_ENV_PROXY", "1"}, {"HTTP_PROXY", address},  {"http_proxy", address},
        {"HTTPS_PROXY", address},    {"https_proxy", address}, {"ALL_PROXY", address},
        {"all_proxy", address},      {"NO_PROXY", ""},         {"no_proxy", ""},
    };
}

std::optional<GateURL> Gate::proxy(const std::map<std::string, std::string>& environment) {
    // The order is the precedence. A value that is blank, does not parse or lacks a host or port
    // falls through to the next name.
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
        auto found = environment.find(name);
        if (found == environment.end()) continue;
        std::string value(trimSpacesAndTabs(found->second));
        if (value.empty()) continue;
        // A bare "proxy:3128" is taken as an HTTP proxy.
        if (value.find("://") == std::string::npos) value = "http://" + value;
        auto url = GateURL::parse(value);
        if (url && !url->host.empty() && url->port) return url;
    }
    return std::nullopt;
}

std::string Gate::folder() const {
    return std::filesystem::path(socketPath_).parent_path().string();
}

std::string Gate::socketPath(const std::string& folder, int port) {
    return folder + "/gate-" + std::to_string(port) + ".sock";
}

std::optional<Gate::Relay> Gate::onwardHostPort() const {
    if (!onward_ || onward_->host.empty() || !onward_->port) return std::nullopt;
    // The parsed port is 64 bits wide; a plain cast would wrap 70000 to 4464, while the clamp
    // gives 65535.
    return Relay{onward_->host,
                 static_cast<std::uint16_t>(std::clamp<std::int64_t>(*onward_->port, 0, 65535))};
}

// relay() and socks() divide the same onward proxy by scheme, so at most one of them has a value.
// Asking onwardHostPort() first ensures that onward_ is set before it is dereferenced.
std::optional<Gate::Relay> Gate::relay() const {
    if (onwardHostPort() && unicode::lowercased(onward_->scheme).starts_with("socks")) return std::nullopt;
    return onwardHostPort();
}

std::optional<Gate::Relay> Gate::socks() const {
    if (!onwardHostPort() || !unicode::lowercased(onward_->scheme).starts_with("socks")) return std::nullopt;
    return onwardHostPort();
}

bool Gate::isNamed(const std::string& host) const {
    return std::find(named_.begin(), named_.end(), lowercasedHost(host)) != named_.end();
}

} // namespace fb
