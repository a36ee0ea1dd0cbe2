/*
 * Checks the messages that keep a client up to date: the SyncCursor it sends and the SyncReply it
 * gets back, with an optional TimelineDelta. reply() builds a filled reply that the later tests
 * trim or break, usually by writing it to JSON and erasing or replacing one member. Through this
 * the tests separate what may be absent, which is groups and timeline in a reply, from what must
 * be there.
 */
#include "FBCore/WireSync.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const UUID syncEpoch = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID taskID = *UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

TEST(WireSync, CursorRoundTrips) {
    // A default cursor writes both versions as 0 and leaves out epoch and task.
    test::expectRoundTrip(R"({"itemVersion":0,"version":0})", SyncCursor{});
    test::expectRoundTrip(R"({"epoch":"11111111-2222-4333-8444-555555555555","itemVersion":40,)"
                          R"("task":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","version":41})",
                          SyncCursor{syncEpoch, 41, taskID, 40});
    EXPECT_EQ(fromJsonText<SyncCursor>(R"({"epoch":null,"task":null,"version":3,"itemVersion":0})",
                                       DateChannel::wire),
              (SyncCursor{std::nullopt, 3, std::nullopt, 0}));
    // The task takes part in equality: cursors that agree on everything else still differ.
    EXPECT_NE((SyncCursor{syncEpoch, 41, taskID, 40}), (SyncCursor{syncEpoch, 41, std::nullopt, 40}));
}

TEST(WireSync, CursorStrictness) {
    test::expectDecodeFailure<SyncCursor>(R"({"version":1})", "itemVersion");
    test::expectDecodeFailure<SyncCursor>(R"({"version":1,"itemVersion":null})", "itemVersion");
    test::expectDecodeFailure<SyncCursor>(R"({"version":1,"itemVersion":0,"epoch":"nope"})", "epoch");
    // This number is 2^63, one more than the largest signed 64-bit integer. Reading must fail
    // instead of wrapping round to a negative version.
    test::expectDecodeFailure<SyncCursor>(R"({"version":9223372036854775808,"itemVersion":0})", "version");
}

// Callers get their own copy and may reset parts of it. The two UUID constants are reused as
// project, task and removed ids, since these tests need only valid values and not related ones.
SyncReply reply() {
    SyncReply r;
    r.epoch = syncEpoch;
    r.version = 41;
    r.host.epoch = syncEpoch;
    r.host.build = "1.2.1";
    r.projects = {Project::make(taskID, "site", "/site", "", "", Date{700000000})};
    r.tasks = {TaskRecord{}};
    // The larger UUID comes first, so the round trip would show it if the list were sorted on the
    // way.
    r.removed = {taskID, syncEpoch};
    r.groups = {MineGroup{}};
    auto item =
        TimelineItem::make(taskID, 1, ItemKind::agent, ItemStatus::info, "Done.", "", "", Date{700000001});
    item.seq = 9;
    r.timeline = TimelineDelta{taskID, {item}, 41, LiveState{}, false, false};
    return r;
}

TEST(WireSync, ReplyRoundTrips) {
    SyncReply r = reply();
    Json json = toJson(r, DateChannel::wire);
    EXPECT_EQ(json["removed"], Json::parse(R"(["AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
                                           R"("11111111-2222-4333-8444-555555555555"])"));
    EXPECT_EQ(json["timeline"]["items"][0]["seq"], 9);
    test::expectRoundTrip(jsonText(json), r);

    // The two empty cases are written differently: a missing timeline has no member at all, while
    // empty groups are written as [].
    r.timeline.reset();
    r.groups.clear();
    json = toJson(r, DateChannel::wire);
    EXPECT_FALSE(json.contains("timeline"));
    EXPECT_EQ(json["groups"], Json::array());
    test::expectRoundTrip(jsonText(json), r);
}

TEST(WireSync, ReplyReadsGroupsTolerantly) {
    SyncReply r = reply();
    // Both are emptied first so that r equals what a reader must produce when the members are
    // absent or null.
    r.groups.clear();
    r.timeline.reset();
    Json full = toJson(r, DateChannel::wire);

    Json without = full;
    without.erase("groups");
    EXPECT_EQ(fromJson<SyncReply>(without, DateChannel::wire), r);
    without["groups"] = nullptr;
    without["timeline"] = nullptr;
    EXPECT_EQ(fromJson<SyncReply>(without, DateChannel::wire), r);

    // Each pass starts from a new copy of the full JSON, so exactly one member is missing and the
    // path can only be that one.
    for (const char* member :
         {"epoch", "version", "full", "host", "settings", "projects", "tasks", "removed"}) {
        Json missing = full;
        missing.erase(member);
        test::expectDecodeFailure<SyncReply>(jsonText(missing), member, "missing");
    }
    // Tolerance covers absent and null groups only; an object in place of the list is still an
    // error.
    Json wrong = full;
    wrong["groups"] = Json::object();
    test::expectDecodeFailure<SyncReply>(jsonText(wrong), "groups");
}

TEST(WireSync, DeltaNeedsEveryMember) {
    // The temporary reply lives until the end of this statement, so its timeline can be used
    // directly while the JSON is made. Unlike the reply around it, a delta has no member among
    // these six that may be left out.
    Json delta = toJson(*reply().timeline, DateChannel::wire);
    for (const char* member : {"task", "items", "itemVersion", "live", "reset", "hasEarlier"}) {
        Json missing = delta;
        missing.erase(member);
        test::expectDecodeFailure<TimelineDelta>(jsonText(missing), member, "missing");
    }
}

} // namespace
} // namespace fb
