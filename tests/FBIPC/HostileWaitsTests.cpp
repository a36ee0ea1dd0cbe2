// The real FernbrightHost while another party holds up what it sends: an agent that stops reading its
// input, a paired phone that never reads its answers. While that lasts the service answers the app at
// once, stops in order on SIGTERM, and keeps its memory.

#include "FBLink/LinkHandshake.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/LinkSocket.hpp"

#include "HostPhoneFixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// How much the service's memory may grow while a peer holds it up.
#ifdef __SANITIZE_ADDRESS__
// The address sanitizer keeps freed memory in its quarantine, so what stays resident says less there; the
// unbounded growth this bounds went past 800 MB.
constexpr std::size_t memorySlack = 256 << 20;
#else
constexpr std::size_t memorySlack = 64 << 20;
#endif

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A paired phone on a plain TCP connection that sends calls and never reads what comes back.
class SilentPhone {
public:
    /// Opens a session as the phone whose key and pairing fb-phone keeps in `folder`.
    SilentPhone(const fs::path& folder, std::uint16_t port) {
        std::string key = fileText(folder / "identity.key");
        auto identity = LinkIdentity::restore(Bytes(key.begin(), key.end()));
        auto pairing = fromJsonText<HostPairing>(fileText(folder / "pairing.json"), DateChannel::wire);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Small buffers of its own, so that what the Mac sends soon waits on the Mac's side.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        sockaddr_in mac{};
        mac.sin_family = AF_INET;
        mac.sin_port = htons(port);
        mac.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&mac), sizeof mac), 0);
        auto ephemeral = LinkEphemeral::generate();
        Hello hello = Hello::make(LinkPurpose::session, identity, ephemeral, std::nullopt);
        writeAll(LinkFrame::framed(hello.frame), 5000);
        session.emplace(Handshake::accept(readFrame(), hello, identity, ephemeral, pairing.hostKey));
    }
    /// Leaving closes the connection with the Mac's answers unread.
    ~SilentPhone() { ::close(fd); }
    SilentPhone(const SilentPhone&) = delete;
    SilentPhone& operator=(const SilentPhone&) = delete;

    /// Sends sync calls back to back until `most` are sent or the Mac takes none for a second; how many
    /// went.
    std::size_t pipelineSyncs(std::size_t most) {
        for (std::size_t sent = 0; sent < most; ++sent) {
            Bytes call = LinkCoding::encode(LinkCall{sent + 1, Request{Request::sync{SyncCursor{}}}});
            if (!writeAll(LinkFrame::framed(session->seal(call)), 1000)) return sent;
        }
        return most;
    }

private:
    /// Whether every byte went before a wait for room took longer than `patience` milliseconds.
    bool writeAll(const Bytes& bytes, int patience) {
        for (std::size_t done = 0; done < bytes.size();) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, patience) != 1) return false;
            auto count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (count <= 0) return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    }
    Bytes readFrame() {
        std::array<std::uint8_t, 4> header{};
        readAll(header.data(), header.size());
        Bytes frame(LinkFrame::length(header, LinkLimits::hello));
        readAll(frame.data(), frame.size());
        return frame;
    }
    void readAll(std::uint8_t* into, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            auto count = ::recv(fd, into + done, size - done, 0);
            if (count <= 0) throw std::runtime_error("the Mac closed the connection");
            done += static_cast<std::size_t>(count);
        }
    }

    int fd = -1;
    std::optional<SecureSession> session;
};

using HostileWaits = test::HostPhoneFixture;

TEST_F(HostileWaits, AnAgentThatStopsReadingItsInputHoldsUpNothingElse) {
    // A Claude Code that answers initialize and then never reads again.
    fs::path agent = root.path / "claude";
    std::ofstream(agent) << R"sh(#!/bin/sh
case "$1" in
--version) echo "2.1.0 (Claude Code)"; exit 0 ;;
auth) echo '{"loggedIn":true,"authMethod":"claude.ai"}'; exit 0 ;;
esac
IFS= read -r line
id=$(printf '%s\n' "$line" | sed -n 's/.*"request_id":"\([^"]*\)".*/\1/p')
printf '{"type":"control_response","response":{"subtype":"success","request_id":"%s","response":{}}}\n' "$id"
exec sleep 600
)sh";
    fs::permissions(agent, fs::perms::owner_all);
    launch();
    HostSettings settings = firstSync().settings;
    settings.agents[std::string(rawValue(AgentKind::claude))].path = agent.string();
    ASSERT_TRUE(perform(CommandOp{CommandOp::updateSettings{settings}}).ok);
    Receipt project = perform(CommandOp{CommandOp::addProject{makeRepo().string()}});
    ASSERT_TRUE(project.ok) << project.message;
    const std::size_t before = residentBytes();

    NewTask task;
    task.projectID = project.entity.value_or(UUID{});
    task.prompt = std::string(150'000, 'p');
    task.agent = AgentKind::claude;
    task.access = AccessMode::supervised;
    Receipt created = perform(CommandOp{CommandOp::createTask{task}});
    ASSERT_TRUE(created.ok) << created.message;
    // Running once the prompt was handed to the agent, which takes only what its pipe holds.
    TaskRecord running = waitFor(created.entity.value_or(UUID{}), TaskState::running);
    ASSERT_EQ(running.state, TaskState::running) << running.note;

    expectAnswersSyncWithin(quickSync);
    EXPECT_LE(residentBytes(), before + memorySlack);
    expectStopsOnSigterm();
}

TEST_F(HostileWaits, APhoneThatNeverReadsItsAnswersIsNoLongerReadAndKeepsNothingOnceGone) {
    launch({"--phone-address", "127.0.0.1"});
    firstSync();
    Receipt project = perform(CommandOp{CommandOp::addProject{makeRepo().string()}});
    ASSERT_TRUE(project.ok) << project.message;
    ASSERT_TRUE(perform(CommandOp{CommandOp::setQueuePaused{true}}).ok);
    // Queued tasks with long prompts make every sync answer large.
    for (int i = 0; i < 3; ++i)
        createTask(project.entity.value_or(UUID{}), std::string(100'000, 'a' + i));
    RemoteStatus listening = pairPhone();
    const std::size_t before = residentBytes();

    auto connected = [&] {
        auto devices = status().devices;
        return !devices.empty() && devices[0].connected;
    };
    {
        SilentPhone phone(phoneFolder, static_cast<std::uint16_t>(listening.port));
        phone.pipelineSyncs(3000);
        EXPECT_TRUE(connected());
        expectAnswersSyncWithin(quickSync);
        EXPECT_LE(residentBytes(), before + memorySlack) << "while the phone holds its answers";
    }
    EXPECT_TRUE(test::eventually([&] { return !connected(); })) << "the Mac saw the phone leave";
    expectAnswersSyncWithin(quickSync);
    EXPECT_LE(residentBytes(), before + memorySlack) << "once the phone left";
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
