/*
 * Checks how a NewTask request is written and read on the wire. The round trips cover a request
 * without its optional members and one with them all, and a further read shows which variations in
 * the input lead to the same value. The strictness test joins a shared beginning to faulty endings
 * and compares the path in each DecodeError, then makes the writer fail as well.
 */
#include "FBCore/WireNewTask.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace fb {
namespace {

const UUID projectID = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
const UUID dependency = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

TEST(WireNewTask, RoundTrips) {
    // Optionals without a value are left out of the text, whereas empty strings and the empty
    // dependsOn list are written, because the reader requires them.
    NewTask minimal{projectID, "", "Fix the build", std::nullopt, "", std::nullopt, {}, "", std::nullopt};
    test::expectRoundTrip(
        R"({"baseRef":"","dependsOn":[],"model":"","projectID":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D",)"
        R"("prompt":"Fix the build","title":""})",
        minimal);

    // The budget must come back out as 0.1 and not as a longer decimal expansion, since the texts
    // are compared exactly.
    NewTask full{projectID,    "Build", "Fix it", AgentKind::claude, "opus", AccessMode::askAlways,
                 {dependency}, "main",  0.1};
    test::expectRoundTrip(
        R"({"access":"askAlways","agent":"claude","baseRef":"main",)"
        R"("budget":0.1,"dependsOn":["AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"],"model":"opus",)"
        R"("projectID":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","prompt":"Fix it","title":"Build"})",
        full);

    // Lower-case UUID digits, null for an optional member and the unknown member extra are all
    // accepted and leave no trace: the result equals minimal.
    NewTask nulls =
        fromJsonText<NewTask>(R"({"projectID":"0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d","title":"",)"
                              R"("prompt":"Fix the build","model":"","dependsOn":[],"baseRef":"",)"
                              R"("agent":null,"access":null,"budget":null,"extra":1})",
                              DateChannel::wire);
    EXPECT_EQ(nulls, minimal);
}

TEST(WireNewTask, Strictness) {
    // Stops after a comma, so each tail must begin with a member and close the object.
    const std::string head =
        R"({"projectID":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","title":"","prompt":"p",)";
    // Each tail has a single fault, which keeps the expected path independent of the order in
    // which members are read. Null is refused for dependsOn although agent, access and budget
    // allow it.
    struct Case {
        std::string tail;
        const char* path;
    } cases[] = {
        {R"("model":"","baseRef":""})", "dependsOn"},
        {R"("model":"","dependsOn":[]})", "baseRef"},
        {R"("model":"","dependsOn":null,"baseRef":""})", "dependsOn"},
        {R"("model":"","dependsOn":[],"baseRef":"","agent":"Codex"})", "agent"},
        {R"("model":"","dependsOn":[],"baseRef":"","access":"readonly"})", "access"},
        {R"("model":"","dependsOn":[],"baseRef":"","budget":"5"})", "budget"},
        {R"("model":"","dependsOn":["x"],"baseRef":""})", "dependsOn.[0]"},
        {R"("dependsOn":[],"baseRef":""})", "model"},
    };
    for (const auto& c : cases)
        test::expectDecodeFailure<NewTask>(head + c.tail, c.path);

    // JSON has no number for infinity, so writing must throw rather than produce text that the
    // other side would read differently.
    NewTask infinite{
        projectID, "", "p", std::nullopt, "", std::nullopt, {}, "", std::numeric_limits<double>::infinity()};
    EXPECT_THROW(toJson(infinite, DateChannel::wire), EncodeError);
}

} // namespace
} // namespace fb
