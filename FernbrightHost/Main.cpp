// FernbrightHost, the per-user background service: runs the engine on its data directory, serves the app
// on the service's socket, and on SIGTERM stops the engine in order and exits with status 0. A failure
// to start is one line on standard error and exit status 1.

#include "FernbrightHost/DescriptorLimit.hpp"
#include "FernbrightHost/HostArguments.hpp"

#include "FBCore/ChildStart.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Product.hpp"
#include "FBEngine/Engine.hpp"
#include "FBIPC/IPCListener.hpp"
#include "FBIPC/IPCService.hpp"
#include "FBIPC/IPCSocket.hpp"
#include "FBLink/CloudMailbox.hpp"
#include "FBLink/LocalCloud.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/stat.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace fb {
namespace {

/// Starts the engine, then admits the app until SIGTERM; the engine is always stopped before this ends.
asio::awaitable<void> serve(EngineFront& engine, Listener& listener, asio::io_context& io) {
    co_await engine.start();
    std::exception_ptr failed;
    try {
        // Caught only once the engine is up: a SIGTERM during start-up ends the process at once, and no
        // request reaches an engine that is not up yet.
        asio::signal_set terms(io, SIGTERM);
        listener.resume();
        co_await terms.async_wait(asio::use_awaitable);
    } catch (const std::exception&) {
        failed = std::current_exception();
    }
    co_await engine.shutdown();
    listener.stop();
    io.stop();
    if (failed) std::rethrow_exception(failed);
}

int run(const std::vector<std::string>& arguments) {
    // Everything the service and its engine create is private to the user; what its children (git, the
    // agents, the checks) create in the user's repositories is made under the user's own mask.
    setChildFileMask(::umask(077));
    // What a task starts stays below the service however its parents end, so that its end finds it.
    adoptOrphans();
    try {
        HostArguments options = HostArguments::read(arguments);
        LocalService service(options.variant);
        // Refused before the engine exists, so a failed start never leaves an engine running.
        service.requirement(service.clientID);
        std::filesystem::path socket = socketPath(service);

        ListenerLimits limits;
        limits.connections = connectionCap(raiseDescriptorLimit(), limits.connections);

        asio::io_context io(1);
        EngineOptions settings;
        settings.directory =
            std::filesystem::absolute(options.data.value_or(EngineOptions::standardDirectory()));
        settings.embedded = false;
        settings.build = Product::version;
        // Only a copy given a cloud store may relay through the cloud mailbox.
        if (CloudMailbox::entitled(options.cloudStore))
            settings.mailbox = CloudMailbox::make(
                std::make_shared<LocalCloud>(std::filesystem::absolute(*options.cloudStore)), true);
        if (options.phoneAddress) {
            std::error_code invalid;
            settings.phoneAddress = asio::ip::make_address_v4(*options.phoneAddress, invalid);
            if (invalid) throw HostError("Not an IPv4 address: " + *options.phoneAddress);
        }
        EngineFront engine(settings);
        Listener listener(
            io.get_executor(),
            [&engine](Request request, std::string client) {
                return engine.answer(std::move(request), std::move(client), std::nullopt);
            },
            service.clientID, limits);
        listener.open(socket);

        std::exception_ptr failed;
        asio::co_spawn(io, serve(engine, listener, io), [&](std::exception_ptr error) {
            failed = error;
            io.stop();
        });
        io.run();
        if (failed) std::rethrow_exception(failed);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}

} // namespace
} // namespace fb

int main(int argc, char** argv) {
    return fb::run(std::vector<std::string>(argv + 1, argv + argc));
}
