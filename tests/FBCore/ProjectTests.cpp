/*
 * Checks a project record's starting values, its equality and its JSON form. The tests build on
 * one fixed sample, so a record decoded from JSON can be compared whole with the one encoded, over
 * both date channels. Progress is the one optional member, and absent, null and empty text are
 * told apart.
 */
#include "FBCore/Project.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The fraction .25 is exact in binary floating point, so equality after a round trip is a fair
// demand.
const Date projectCreated{700000000.25};

Project sampleProject() {
    return Project::make(*UUID::parse("5D1F3A2B-0C4E-4F6A-8B7C-9D0E1F2A3B4C"), "app", "/src/app", "make test",
                         "", projectCreated);
}

TEST(Project, InitialiserStartsUnsavedWithoutProgress) {
    Project p = sampleProject();
    EXPECT_EQ(p.name, "app");
    EXPECT_EQ(p.path, "/src/app");
    EXPECT_EQ(p.testCommand, "make test");
    EXPECT_EQ(p.createdAt, projectCreated);
    EXPECT_EQ(p.version, 0);
    EXPECT_EQ(p.progress, std::nullopt);
}

TEST(Project, JsonLeavesOutAbsentProgressAndRoundTrips) {
    Project p = sampleProject();
    Json j = toJson(p, DateChannel::wire);
    EXPECT_FALSE(j.contains("progress"));
    // Seven are the required members that the decoding test below removes one by one; progress
    // would be the eighth.
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(j["id"], "5D1F3A2B-0C4E-4F6A-8B7C-9D0E1F2A3B4C");
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<Project>(toJson(p, channel), channel), p);

    p.progress = "## Done\n- parser";
    p.version = 42;
    EXPECT_EQ(fromJsonText<Project>(toJsonText(p, DateChannel::store), DateChannel::store), p);
}

TEST(Project, DecodingRequiresEveryMemberButProgress) {
    Json base = toJson(sampleProject(), DateChannel::wire);
    Json withNull = base;
    // An explicit null decodes like a missing member, while a number in its place throws.
    withNull["progress"] = nullptr;
    EXPECT_EQ(fromJson<Project>(withNull, DateChannel::wire).progress, std::nullopt);

    for (auto key : {"id", "name", "path", "testCommand", "setupCommand", "createdAt", "version"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_THROW(fromJson<Project>(missing, DateChannel::wire), DecodeError) << key;
    }
    Json wrongType = base;
    wrongType["progress"] = 3;
    EXPECT_THROW(fromJson<Project>(wrongType, DateChannel::wire), DecodeError);
}

TEST(Project, AbsentProgressDiffersFromEmptyProgress) {
    Project a = sampleProject(), b = sampleProject();
    b.progress = "";
    EXPECT_NE(a, b);
}

} // namespace
} // namespace fb
