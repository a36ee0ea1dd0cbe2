// A paired device's sessions over loopback TCP: the window of requests in flight, four confirmed
// connections per device, and when its last-seen time shows and when it is written.

#include "RemoteFixture.hpp"

#include <asio/io_context.hpp>
#include <asio/query.hpp>

#include <future>
#include <set>
#include <thread>

namespace fb::test {
namespace {

/// Keeps the engine's thread busy until released, so that whatever reaches the engine meanwhile waits.
class EngineHold {
public:
    explicit EngineHold(EngineFront& engine) {
        asio::post(engine.executor(), [held = released.get_future().share()] { held.wait(); });
    }
    ~EngineHold() { released.set_value(); }
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;

private:
    std::promise<void> released;
};

const Request syncRequest{Request::sync{SyncCursor{}}};

bool isSync(const Response& response) {
    return std::holds_alternative<Response::sync>(response.value);
}

using RemoteSessionTests = RemoteFixture;

TEST_F(RemoteSessionTests, ANinthRequestInFlightIsRefusedAtOnceAndNotCarriedOut) {
    port = listen();
    NewTask task = newTask(addProject(makeRepo("repo")), "Fix it");
    task.agent = AgentKind::codex;
    Request create = commandRequest(CommandOp{CommandOp::createTask{task}});
    auto made = paired();
    made->open();
    ASSERT_TRUE(isSync(made->ask(1, syncRequest)));
    {
        EngineHold hold(*engine);
        for (std::uint64_t id = 2; id <= 9; ++id)
            made->call(id, syncRequest);
        made->call(10, create);
        LinkAnswer refused = made->answer();
        EXPECT_EQ(refused.id, 10u);
        EXPECT_EQ(errorOf(refused.response), "Too many requests at once.");
    }
    std::set<std::uint64_t> answered;
    for (int i = 0; i < 8; ++i) {
        LinkAnswer reply = made->answer();
        EXPECT_TRUE(isSync(reply.response)) << reply.id;
        answered.insert(reply.id);
    }
    EXPECT_EQ(answered, (std::set<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(tasks().size(), 0u);
    // With the window free again, the same request is taken.
    Response taken = made->ask(11, create);
    ASSERT_TRUE(std::holds_alternative<Response::receipt>(taken.value)) << errorOf(taken);
    EXPECT_TRUE(std::get<Response::receipt>(taken.value)._0.ok);
    EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(RemoteSessionTests, AnEngineThatGoesWhileARequestWaitsForItOnlyDropsTheRequest) {
    port = listen();
    auto made = paired();
    made->open();
    ASSERT_TRUE(isSync(made->ask(1, syncRequest)));
    auto& context = static_cast<asio::io_context&>(asio::query(engine->executor(), asio::execution::context));
    auto hold = std::make_unique<EngineHold>(*engine);
    // The requests reach the held engine, which is stopped before it is let go: they are never run, and
    // go with the engine. The window's refusal shows that they all wait for the engine.
    for (std::uint64_t id = 2; id < 10; ++id)
        made->call(id, syncRequest);
    EXPECT_EQ(errorOf(made->ask(10, syncRequest)), "Too many requests at once.");
    std::thread going([&] { engine.reset(); });
    EXPECT_TRUE(test::eventually([&] { return context.stopped(); })) << "the engine is going";
    hold.reset();
    going.join();
    EXPECT_TRUE(made->closedByMac());
}

TEST_F(RemoteSessionTests, AFifthConfirmedConnectionOfADeviceClosesOnlyItsOldest) {
    port = listen();
    auto first = paired();
    std::vector<std::unique_ptr<RemotePhone>> sessions;
    for (int i = 0; i < 5; ++i) {
        clock = clock.adding(1);
        sessions.push_back(sameDevice(*first));
        sessions.back()->open();
        if (i == 0) {
            EXPECT_FALSE(status().devices.at(0).connected) << "welcomed, but no request yet";
        }
        ASSERT_TRUE(isSync(sessions.back()->ask(1, syncRequest))) << i;
    }
    EXPECT_TRUE(sessions[0]->closedByMac());
    for (std::size_t i = 1; i < sessions.size(); ++i)
        EXPECT_TRUE(isSync(sessions[i]->ask(2, syncRequest))) << i;
    eventually([&] { return connections() == RemoteState::perDevice; });
    EXPECT_TRUE(status().devices.at(0).connected);
    EXPECT_EQ(sync(SyncCursor{}).host.remote.connected, 1) << "one device, however many connections";
}

TEST_F(RemoteSessionTests, LastSeenShowsAtOnceAndIsWrittenAtMostOnceAMinuteAndWhenAccessCloses) {
    // The engine was made at `start`: that counts as the last write.
    const Date start = clock;
    port = listen();
    auto made = paired();
    EXPECT_FALSE(status().devices.at(0).lastSeen);
    made->open();

    enum class Act { read, refused, tick, off };
    struct Step {
        Act act;
        double at;
        double shown;
        std::optional<double> written;
    };
    const std::vector<Step> steps = {
        // The first request confirms the connection, which marks the device.
        {Act::read, 30, 30, std::nullopt}, {Act::refused, 40, 30, std::nullopt},
        {Act::tick, 60, 30, std::nullopt}, {Act::tick, 61, 30, 30},
        {Act::read, 70, 70, 30},           {Act::tick, 120, 70, 30},
        {Act::tick, 122, 70, 70},          {Act::read, 130, 130, 70},
        {Act::off, 131, 130, 130},
    };
    std::uint64_t id = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        // The engine's own ticker reads the same clock.
        clock = start.adding(step.at);
        switch (step.act) {
        case Act::read:
            EXPECT_TRUE(isSync(made->ask(++id, syncRequest)));
            break;
        case Act::refused:
            EXPECT_EQ(errorOf(made->ask(++id, Request{Request::remote{}})),
                      "That can only be done on the Mac.");
            break;
        case Act::tick:
            tick(clock);
            break;
        case Act::off:
            EXPECT_TRUE(command(CommandOp{CommandOp::setRemoteAccess{false}}).ok);
            break;
        }
        EXPECT_EQ(status().devices.at(0).lastSeen, start.adding(step.shown));
        std::optional<Date> written = on([&] { return inside().stored().devices().at(0).lastSeen; });
        EXPECT_EQ(written, step.written ? std::optional(start.adding(*step.written)) : std::nullopt);
    }
    open();
    EXPECT_EQ(status().devices.at(0).lastSeen, start.adding(130)) << "read back from the store";
}

} // namespace
} // namespace fb::test
