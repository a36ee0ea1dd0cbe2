// FernbrightHost and the test phone fb-phone as two processes: phone access is turned on and the pairing
// answered through the service's socket, then the phone syncs over loopback TCP and through the relay's
// mailbox in a cloud store both processes share.

#include "HostPhoneFixture.hpp"

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using HostPhoneTest = test::HostPhoneFixture;

TEST_F(HostPhoneTest, APhonePairsWithTheShownCodeThenSyncsOverTCPAndThroughTheRelay) {
    fs::create_directory(cloud);
    launch({"--phone-address", "127.0.0.1", "--cloud-store", cloud.string()});
    firstSync();
    Receipt project = perform(CommandOp{CommandOp::addProject{makeRepo().string()}});
    ASSERT_TRUE(project.ok) << project.message;
    UUID task = createTask(project.entity.value_or(UUID{}), "@say hi");

    RemoteStatus listening = pairPhone();
    EXPECT_EQ(listening.addresses, std::vector<std::string>{"127.0.0.1"});
    ASSERT_EQ(status().devices.size(), 1u);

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
