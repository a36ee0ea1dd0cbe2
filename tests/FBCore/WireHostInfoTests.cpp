/*
 * Checks the wire text of HostInfo, including its nested agents and RemoteBrief, and how strictly
 * the remote member is read. One full text is round-tripped; after that, several endings are
 * attached to a shared beginning so that only remote differs between the cases.
 */
#include "FBCore/WireHostInfo.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The quotes are part of the string, so it can be spliced into JSON as a finished value.
const std::string epochText = "\"11111111-2222-4333-8444-555555555555\"";

TEST(WireHostInfo, RoundTripsAndNeedsItsRemoteMember) {
    HostInfo info{"host-1",
                  *UUID::parse("11111111-2222-4333-8444-555555555555"),
                  "1.2.1",
                  true,
                  {AgentStatus::make(AgentKind::claude, "/usr/bin/claude", "2.0", std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt)},
                  "/data",
                  "Kai’s Computer",
                  RemoteBrief{true, 2, 1, false}};
    test::expectRoundTrip(
        R"({"agents":[{"kind":"claude","path":"/usr/bin/claude","version":"2.0"}],"build":"1.2.1",)"
        R"("dataDirectory":"/data","embedded":true,"epoch":)" +
            epochText +
            R"(,"hostID":"host-1","name":"Kai’s Computer",)"
            R"("remote":{"connected":1,"devices":2,"enabled":true,"relay":false}})",
        info);

    // The object is left open on purpose: each use below must add the closing brace, with or
    // without a remote member before it.
    const std::string head = R"({"agents":[],"build":"1.2.1","dataDirectory":"","embedded":false,"epoch":)" +
                             epochText + R"(,"hostID":"h","name":"n")";
    // An empty object gives the default RemoteBrief, but the object itself must be there: leaving
    // out remote or sending null fails at remote, and a wrong type inside it fails at
    // remote.relay.
    EXPECT_EQ(fromJsonText<HostInfo>(head + R"(,"remote":{}})", DateChannel::wire).remote, RemoteBrief{});
    test::expectDecodeFailure<HostInfo>(head + "}", "remote");
    test::expectDecodeFailure<HostInfo>(head + R"(,"remote":null})", "remote");
    test::expectDecodeFailure<HostInfo>(head + R"(,"remote":{"relay":"on"}})", "remote.relay");
}

} // namespace
} // namespace fb
