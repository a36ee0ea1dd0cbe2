// The real FernbrightHost under a flooding client: one connection sends syncs without ever reading its
// answers while 20 others sync in turn. Reports the others' 99th-percentile sync time without the
// flooder (the floor) and with it, and how far the service's peak resident size grew during the flood.

#include "BenchSupport.hpp"

#include "FBCore/Spawn.hpp"
#include "FBIPC/IPCClient.hpp"
#include "FBIPC/IPCFrame.hpp"
#include "FBIPC/IPCListener.hpp"
#include "FBIPC/IPCPacket.hpp"
#include "FBIPC/IPCSocket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

namespace fb::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int syncingClients = 20;
constexpr auto phase = 5s;

/// A field of /proc/<pid>/status in bytes ("VmHWM", "VmRSS").
double statusBytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) * 1024;
    return 0;
}

/// The service on a scratch data directory and runtime folder, with 20 connected clients.
class Soak {
public:
    static Soak& get() {
        static Soak soak;
        return soak;
    }

    /// Every client syncs in turn for `phase`; the 99th percentile of all their sync times, in seconds.
    double othersP99() {
        std::vector<std::future<std::vector<double>>> runs;
        auto until = Clock::now() + phase;
        for (auto& client : clients)
            runs.push_back(asio::co_spawn(io, syncUntil(*client, until), asio::use_future));
        std::vector<double> times;
        for (auto& run : runs) {
            auto some = run.get();
            times.insert(times.end(), some.begin(), some.end());
        }
        std::sort(times.begin(), times.end());
        return times.empty() ? 0 : times[times.size() * 99 / 100];
    }

    /// Runs `body` while one more connection writes syncs as fast as the service reads them and
    /// never reads an answer.
    template <class Body> void flooding(Body body) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        std::atomic<bool> stop = false;
        std::string packet =
            toJsonText(Packet{.request = Request{Request::sync{SyncCursor{}}}}, DateChannel::wire);
        std::thread flooder([&] {
            std::string batch;
            for (std::uint64_t id = 1; !stop; ++id) {
                auto header = FrameHeader{id, packet.size()}.bytes();
                batch.assign(header.begin(), header.end());
                batch += packet;
                if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) break;
            }
        });
        body();
        stop = true;
        // Unblocks the flooder's send, which waits for a service that stopped reading.
        ::shutdown(fd, SHUT_RDWR);
        flooder.join();
        ::close(fd);
    }

    pid_t pid() const { return host->pid(); }

private:
    Soak() {
        fs::path root = scratch("soak");
        fs::path runtime = root / "run";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
        LocalService service("soak");
        socket = socketPath(service);

        SpawnRequest request;
        request.executable = (fs::read_symlink("/proc/self/exe").parent_path() / "FernbrightHost").string();
        request.arguments = {"--variant", "soak", "--data", (root / "data").string()};
        host = std::make_unique<ChildProcess>(std::move(request));
        for (int i = 0; i < syncingClients; ++i)
            clients.push_back(std::make_unique<XPCHost>(io.get_executor(), service));
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        // The socket appears before the engine is up; the first answered sync says it is.
        for (auto deadline = Clock::now() + 120s;; std::this_thread::sleep_for(50ms)) {
            try {
                asio::co_spawn(io, clients.front()->send(Request{Request::sync{SyncCursor{}}}),
                               asio::use_future)
                    .get();
                break;
            } catch (const std::exception&) {
                if (Clock::now() > deadline) std::abort();
            }
        }
    }
    ~Soak() {
        clients.clear();
        work.reset();
        io.stop();
        for (auto& thread : threads)
            thread.join();
        ::kill(host->pid(), SIGTERM);
        host->wait();
    }

    static asio::awaitable<std::vector<double>> syncUntil(XPCHost& client, Clock::time_point until) {
        std::vector<double> times;
        while (Clock::now() < until) {
            auto start = Clock::now();
            co_await client.send(Request{Request::sync{SyncCursor{}}});
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        co_return times;
    }

    fs::path socket;
    std::unique_ptr<ChildProcess> host;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::vector<std::unique_ptr<XPCHost>> clients;
    std::vector<std::thread> threads;
};

void othersAlone(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(Soak::get().othersP99());
}

void othersBesideAFlooder(benchmark::State& state) {
    Soak& soak = Soak::get();
    for (auto _ : state)
        soak.flooding([&] { state.SetIterationTime(soak.othersP99()); });
}

/// The growth of the service's peak resident size over one flood (beside the 20 syncing clients), and
/// the bound the service's limits set: the connection cap times what one connection may queue.
void floodMemory(benchmark::State& state) {
    Soak& soak = Soak::get();
    double before = statusBytes(soak.pid(), "VmHWM");
    for (auto _ : state)
        soak.flooding([&] { soak.othersP99(); });
    double peak = statusBytes(soak.pid(), "VmHWM");
    state.counters["peakRSS"] = peak;
    state.counters["growthRSS"] = peak - before;
    ListenerLimits limits;
    state.counters["boundRSS"] = static_cast<double>(limits.connections * limits.flow.bytes);
}

BENCHMARK(othersAlone)->Name("soak/others-p99/floor")->UseManualTime()->Iterations(1);
BENCHMARK(othersBesideAFlooder)->Name("soak/others-p99")->UseManualTime()->Iterations(1);
BENCHMARK(floodMemory)->Name("soak/flood-rss-growth")->Iterations(1);

} // namespace
} // namespace fb::bench
