// FernbrightHost and the test phone fb-phone as two processes: phone access is turned on and the pairing
// answered through the service's socket, then the phone syncs over loopback TCP and through the relay's
// mailbox in a cloud store both processes share.

#include "FBCore/Coding.hpp"

#include "HostProgramFixture.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::text;

class HostPhoneTest : public test::HostProgramFixture {
protected:
    RemoteStatus status() { return std::get<Response::remote>(send(Request{Request::remote{}}).value)._0; }
    Receipt perform(CommandOp op) { return command(Command{UUID::random(), std::move(op)}); }

    /// Reads the child's output into `printed` until `done` holds for it, the output ends, or a minute
    /// passed; whether `done` held.
    static bool readUntil(ChildProcess& child, std::string& printed,
                          const std::function<bool(const std::string&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done(printed)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{child.output.get(), POLLIN, 0};
            int polled = ::poll(&ready, 1, int(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return false;
            char buffer[4096];
            ssize_t got = ::read(child.output.get(), buffer, sizeof buffer);
            if (got == 0) return done(printed);
            if (got > 0) printed.append(buffer, std::size_t(got));
        }
        return true;
    }

    /// The sync reply fb-phone prints for an empty cursor, sent with the options before its command.
    SyncReply phoneSync(std::vector<std::string> options) {
        std::vector<std::string> arguments = {"--dir", phoneFolder.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back("send");
        arguments.push_back(toJsonText(Request{Request::sync{SyncCursor{}}}, DateChannel::wire));
        ProcessOutput out = Subprocess::run(test::program("fb-phone"), arguments, std::nullopt, std::nullopt,
                                            std::nullopt, 120);
        EXPECT_EQ(out.status, 0) << text(out.stderr);
        Response response = fromJsonText<Response>(text(out.stdout), DateChannel::wire);
        const auto* reply = std::get_if<Response::sync>(&response.value);
        EXPECT_TRUE(reply) << text(out.stdout);
        return reply ? reply->_0 : SyncReply{};
    }

    fs::path phoneFolder = root.path / "phone";
    fs::path cloud = root.path / "cloud";
};

TEST_F(HostPhoneTest, APhonePairsWithTheShownCodeThenSyncsOverTCPAndThroughTheRelay) {
    fs::create_directory(cloud);
    launch({"--phone-address", "127.0.0.1", "--cloud-store", cloud.string()});
    firstSync();
    Receipt project = perform(CommandOp{CommandOp::addProject{makeRepo().string()}});
    ASSERT_TRUE(project.ok) << project.message;
    UUID task = createTask(project.entity.value_or(UUID{}), "@say hi");

    Receipt on = perform(CommandOp{CommandOp::setRemoteAccess{true}});
    ASSERT_TRUE(on.ok) << on.message;
    RemoteStatus listening = status();
    EXPECT_TRUE(listening.listening);
    EXPECT_EQ(listening.addresses, std::vector<std::string>{"127.0.0.1"});
    Receipt shown = perform(CommandOp{CommandOp::beginPairing{}});
    ASSERT_TRUE(shown.ok) << shown.message;
    std::string link = status().pairing.value_or(PairingWindow{}).link;

    SpawnRequest request;
    request.executable = test::program("fb-phone");
    request.arguments = {"--dir", phoneFolder.string(), "pair", link};
    request.errors = SpawnRequest::Errors::withOutput;
    ChildProcess pairing(std::move(request));
    std::string printed;
    auto codeLine = [](const std::string& out) {
        auto at = out.find("Code: ");
        return at == std::string::npos ? std::string() : out.substr(at + 6, out.find('\n', at) - at - 6);
    };
    ASSERT_TRUE(readUntil(pairing, printed, [&](const std::string& out) {
        return out.find('\n', out.find("Code: ")) != std::string::npos && !codeLine(out).empty();
    })) << printed;
    std::string code = codeLine(printed);
    std::optional<PairingRequest> asked;
    EXPECT_TRUE(test::eventually([&] {
        asked = status().pairing.value_or(PairingWindow{}).request;
        return asked.has_value();
    }));
    ASSERT_TRUE(asked);
    Receipt allowed = perform(CommandOp{CommandOp::answerPairing{asked->device, code, true}});
    EXPECT_TRUE(allowed.ok) << allowed.message;
    readUntil(pairing, printed, [](const std::string&) { return false; });
    EXPECT_EQ(pairing.wait(), 0) << printed;
    EXPECT_NE(printed.find("(" + listening.fingerprint + ")."), std::string::npos) << printed;
    ASSERT_EQ(status().devices.size(), 1u);
    EXPECT_EQ(status().devices[0].id, asked->device);

    SyncReply direct = phoneSync({});
    ASSERT_EQ(direct.tasks.size(), 1u);
    EXPECT_EQ(direct.tasks[0].id, task);
    EXPECT_EQ(direct.host.dataDirectory, "") << "the phone's view";

    Receipt relay = perform(CommandOp{CommandOp::setRemoteRelay{true}});
    EXPECT_TRUE(relay.ok) << relay.message;
    EXPECT_TRUE(test::eventually([&] { return status().relay.ready; })) << status().relay.problem;
    SyncReply relayed = phoneSync({"--cloud-store", cloud.string(), "--relay-only"});
    ASSERT_EQ(relayed.tasks.size(), 1u);
    EXPECT_EQ(relayed.tasks[0].id, task);
    EXPECT_TRUE(status().devices[0].lastSeen);

    EXPECT_EQ(terminate(), 0);
}

} // namespace
} // namespace fb
