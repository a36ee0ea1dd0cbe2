// The real FernbrightHost while another party plants files where it reads: a FIFO named like a DeepSeek
// Harness session record, a FIFO in place of the link's identity key, and attached files of the cloud store
// that are a FIFO, a link to a huge file or a link to a device. While each condition holds, a sync over
// the local socket is answered within 200 ms, the service's memory stays within 64 MB of where it
// started, and SIGTERM ends it within its stop time.

#include "FBLink/CloudMailbox.hpp"
#include "FBLink/Letter.hpp"
#include "FBLink/LinkIdentity.hpp"
#include "FBLink/LocalCloud.hpp"

#include "HostProgramFixture.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t memoryLeeway = 64 * 1024 * 1024;

const std::string damagedKey = "Could not listen for phones: The Host's identity file is damaged. Remove "
                               "link-identity.key and pair your phones again.";

class HostileFilesTest : public test::HostProgramFixture {
protected:
    /// The answer to the request within the limit; none when it did not come (the request is left behind).
    std::optional<Response> within(Request request, std::chrono::seconds limit) {
        auto answer = asio::co_spawn(io.io, client->send(std::move(request)), asio::use_future);
        if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
        try {
            return answer.get();
        } catch (const HostError&) {
            return std::nullopt;
        }
    }
    std::optional<Receipt> performWithin(CommandOp op, std::chrono::seconds limit = 20s) {
        auto answer = within(Request{Request::command{Command{UUID::random(), std::move(op)}}}, limit);
        if (!answer) return std::nullopt;
        return std::get<Response::receipt>(answer->value)._0;
    }
    std::optional<SyncReply> syncWithin(std::chrono::seconds limit = 5s) {
        auto answer = within(Request{Request::sync{SyncCursor{}}}, limit);
        if (!answer) return std::nullopt;
        return std::get<Response::sync>(answer->value)._0;
    }
    std::optional<RemoteStatus> statusWithin(std::chrono::seconds limit = 5s) {
        auto answer = within(Request{Request::remote{}}, limit);
        if (!answer) return std::nullopt;
        return std::get<Response::remote>(answer->value)._0;
    }
    /// Whether the service, just launched, comes to answer within a minute; a service whose engine hangs
    /// while it starts never does.
    bool comesUp() {
        return test::eventually([&] { return syncWithin(2s).has_value(); }, 60s, 100ms);
    }
    /// Expects the task to reach the state within the limit, asked with syncs that are each given 5 s.
    void expectReaches(const UUID& id, TaskState state, std::chrono::seconds limit = 120s) {
        TaskRecord last;
        bool reached = test::eventually(
            [&] {
                auto reply = syncWithin();
                if (!reply) return false;
                for (const TaskRecord& task : reply->tasks)
                    if (task.id == id) last = task;
                return last.state == state;
            },
            limit, 100ms);
        EXPECT_TRUE(reached) << "still " << rawValue(last.state) << ": " << last.note;
    }

    /// From now on the service's memory is sampled every 5 ms, so that a peak that passes counts too.
    void watchMemory() {
        startedAt = residentBytes();
        peak = startedAt;
        sampler = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                peak = std::max(peak.load(), residentBytes());
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    /// What must hold while the condition does; the service is stopped at the end.
    void expectUnharmed() {
        expectAnswersSyncWithin(quickSync);
        sampler.request_stop();
        sampler.join();
        std::size_t most = std::max(peak.load(), residentBytes());
        EXPECT_LE(most, startedAt + memoryLeeway)
            << "started at " << startedAt / 1024 / 1024 << " MB, reached " << most / 1024 / 1024 << " MB";
        expectStopsOnSigterm();
    }

    std::size_t startedAt = 0;
    std::atomic<std::size_t> peak = 0;
    std::jthread sampler;
};

TEST_F(HostileFilesTest, AFIFONamedLikeADeepSeekHarnessSessionRecordIsNeverOpened) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";

    // DeepSeek Harness stands in as the fake agent: it opens session "S" and ends the turn it is given.
    nlohmann::json steps = acpOpening();
    steps.push_back(nlohmann::json{{"expect", {{"method", "session/prompt"}}}, {"capture", {{"p", "/id"}}}});
    steps.push_back(nlohmann::json{
        {"send", {{"jsonrpc", "2.0"}, {"id", "${p}"}, {"result", {{"stopReason", "end_turn"}}}}}});
    fs::path agent = root.path / "dsh";
    confinedStandIn(agent, "dsh", "dsh 0.1", steps);

    launch();
    ASSERT_TRUE(comesUp());
    watchMemory();
    HostSettings settings = syncWithin()->settings;
    settings.agents["dsh"].path = (agent / "dsh").string();
    // Held in the queue until its record folder holds the plant.
    settings.queuePaused = true;
    auto saved = performWithin(CommandOp{CommandOp::updateSettings{settings}});
    ASSERT_TRUE(saved && saved->ok) << (saved ? saved->message : "no answer");
    ASSERT_TRUE(test::eventually(
        [&] {
            auto reply = syncWithin();
            if (!reply) return false;
            for (const AgentStatus& status : reply->host.agents)
                if (status.kind == AgentKind::dsh) return !status.problem && status.path;
            return false;
        },
        60s, 100ms));
    auto project = performWithin(CommandOp{CommandOp::addProject{makeRepo().string()}});
    ASSERT_TRUE(project && project->ok);
    NewTask task;
    task.projectID = project->entity.value_or(UUID{});
    task.prompt = "go";
    task.agent = AgentKind::dsh;
    task.model = "test-model";
    task.access = AccessMode::supervised;
    auto made = performWithin(CommandOp{CommandOp::createTask{task}});
    ASSERT_TRUE(made && made->ok) << (made ? made->message : "no answer");

    // What the harness's folder in the data directory may hold: a FIFO where the session's record will be
    // looked for.
    fs::path record = data / "agents" / "tasks" / made->entity.value_or(UUID{}).string() / "dsh" /
                      "sessions" / "project" / "S";
    fs::create_directories(record);
    ASSERT_EQ(::mkfifo((record / "1.jsonl").c_str(), 0600), 0);
    settings.queuePaused = false;
    auto resumed = performWithin(CommandOp{CommandOp::updateSettings{settings}});
    ASSERT_TRUE(resumed && resumed->ok) << (resumed ? resumed->message : "no answer");

    // The session reads its record when it starts and before its prompt: the turn still ends.
    expectReaches(made->entity.value_or(UUID{}), TaskState::reviewReady);
    expectUnharmed();
}

TEST_F(HostileFilesTest, AFIFOInPlaceOfTheIdentityKeyIsDamageAtStartAndWhenPhoneAccessOpens) {
    launch({"--phone-address", "127.0.0.1"});
    ASSERT_TRUE(comesUp());
    auto on = performWithin(CommandOp{CommandOp::setRemoteAccess{true}});
    ASSERT_TRUE(on && on->ok) << (on ? on->message : "no answer");
    EXPECT_EQ(terminate(), 0);

    // The next start, with phone access on, meets a FIFO where the key was.
    fs::remove(data / "link-identity.key");
    ASSERT_EQ(::mkfifo((data / "link-identity.key").c_str(), 0600), 0);
    launch({"--phone-address", "127.0.0.1"});
    ASSERT_TRUE(comesUp()) << "the service hangs in its start";
    watchMemory();
    auto status = statusWithin();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->problem, damagedKey);
    EXPECT_FALSE(status->listening);

    auto again = performWithin(CommandOp{CommandOp::setRemoteAccess{true}}, 5s);
    ASSERT_TRUE(again) << "turning phone access on waits on the FIFO";
    EXPECT_FALSE(again->ok);
    EXPECT_EQ(again->message, damagedKey);
    expectUnharmed();
}

/// Attached files of letters in the Mac's box of the cloud store, each planted by another process.
/// What another process puts where an attached file was.
struct Planting {
    const char* name;
    void (*plant)(const fs::path& asset);
};

void PrintTo(const Planting& planting, std::ostream* out) {
    *out << planting.name;
}

class HostileCloudStoreTest : public HostileFilesTest, public ::testing::WithParamInterface<Planting> {};

TEST_P(HostileCloudStoreTest, AnAttachedFileIsReadOnlyWhenItIsARegularFileWithinAFrame) {
    fs::path cloud = root.path / "cloud";
    launch({"--phone-address", "127.0.0.1", "--cloud-store", cloud.string()});
    ASSERT_TRUE(comesUp());
    // The identity first, without the relay, so that the letters are there before its first look.
    auto relayOff = performWithin(CommandOp{CommandOp::setRemoteRelay{false}});
    ASSERT_TRUE(relayOff && relayOff->ok);
    auto on = performWithin(CommandOp{CommandOp::setRemoteAccess{true}});
    ASSERT_TRUE(on && on->ok) << (on ? on->message : "no answer");
    std::ifstream keyFile(data / "link-identity.key", std::ios::binary);
    Bytes key((std::istreambuf_iterator<char>(keyFile)), {});
    std::string box = MailboxName::host(LinkIdentity::restore(key).publicKey());

    auto store = std::make_shared<LocalCloud>(cloud);
    auto mailbox = CloudMailbox::make(store, true, bootClock(), [](const std::string&) {});
    Letter large{box, UUID::random(), 1, Bytes(CloudMailbox::largestField + 1, 7), Date::now()};
    Letter marker{box, UUID::random(), 2, {1, 2, 3}, Date::now()};
    io.run(mailbox->post(large));
    io.run(mailbox->post(marker));
    auto fetched = io.run(store->fetchRecords(CloudMailbox::zone, {CloudMailbox::recordName(large.name())}));
    fs::path asset = std::get<CloudRecord>(fetched.begin()->second).assets.at("blob");
    fs::remove(asset);
    GetParam().plant(asset);

    watchMemory();
    auto relayOn = performWithin(CommandOp{CommandOp::setRemoteRelay{true}});
    ASSERT_TRUE(relayOn && relayOn->ok) << (relayOn ? relayOn->message : "no answer");
    // The postman takes the marker in the same look as the planted letter, and removes it.
    EXPECT_TRUE(test::eventually(
        [&] {
            auto found =
                io.run(store->fetchRecords(CloudMailbox::zone, {CloudMailbox::recordName(marker.name())}));
            return std::holds_alternative<CloudError>(found.begin()->second);
        },
        60s, 100ms))
        << "the relay's first look did not end";
    expectUnharmed();
}

const Planting plantings[] = {
    {"AFIFO", [](const fs::path& asset) { ASSERT_EQ(::mkfifo(asset.c_str(), 0600), 0); }},
    {"ALinkToAHugeFile",
     [](const fs::path& asset) {
         // 300 MB that take no room on disk, beside the store.
         fs::path huge = asset.parent_path().parent_path().parent_path() / "huge";
         std::ofstream(huge).put('x');
         fs::resize_file(huge, 300'000'000);
         fs::create_symlink(huge, asset);
     }},
    {"ALinkToADevice", [](const fs::path& asset) { fs::create_symlink("/dev/zero", asset); }},
};

INSTANTIATE_TEST_SUITE_P(Planted, HostileCloudStoreTest, ::testing::ValuesIn(plantings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fb
