/*
 * Pins the envelopes in which requests and responses travel: an object whose single known key
 * names the alternative and whose value holds its arguments, with unnamed arguments under _0. The
 * round-trip tables go through the alternatives and, for requests, also check which may come from
 * a phone. The strictness tables check the path of a DecodeError and, where one is given, its
 * reason.
 */
#include "FBCore/WireRequests.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const UUID uuid = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
// Carries its own quotes, ready for splicing into the JSON texts below.
const std::string uuidText = "\"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D\"";

TEST(WireRequests, EveryRequestRoundTrips) {
    // The phone flag can depend on what is inside a request: a stopAll command is allowed from a
    // phone, but a setRemoteAccess command isn't, though both are Request::command. The plain
    // remote request is refused as well.
    struct Case {
        std::string text;
        Request request;
        bool fromPhone;
    } cases[] = {
        {R"({"sync":{"_0":{"epoch":)" + uuidText + R"(,"itemVersion":0,"version":7}}})",
         Request{Request::sync{SyncCursor{uuid, 7, std::nullopt, 0}}}, true},
        {R"({"command":{"_0":{"id":)" + uuidText + R"(,"op":{"stopAll":{}}}}})",
         Request{Request::command{Command{uuid, CommandOp{CommandOp::stopAll{}}}}}, true},
        {R"({"command":{"_0":{"id":)" + uuidText + R"(,"op":{"setRemoteAccess":{"_0":true}}}}})",
         Request{Request::command{Command{uuid, CommandOp{CommandOp::setRemoteAccess{true}}}}}, false},
        {R"({"timeline":{"beforeSeq":120,"limit":300,"task":)" + uuidText + "}}",
         Request{Request::timeline{uuid, 120, 300}}, true},
        {R"({"diff":{"task":)" + uuidText + "}}", Request{Request::diff{uuid}}, true},
        {R"({"verificationLog":{"task":)" + uuidText + "}}", Request{Request::verificationLog{uuid}}, true},
        {R"({"repo":{"project":)" + uuidText + "}}", Request{Request::repo{uuid}}, true},
        {R"({"remote":{}})", Request{Request::remote{}}, false},
    };
    for (const auto& c : cases) {
        test::expectRoundTrip(c.text, c.request);
        // The text is added to the message because this check lies outside the trace that
        // expectRoundTrip sets up.
        EXPECT_EQ(c.request.allowedFromPhone(), c.fromPhone) << c.text;
    }
}

TEST(WireRequests, RequestStrictness) {
    // Unknown keys are ignored both beside the known one and inside its payload, so the request
    // still reads as remote.
    EXPECT_TRUE(std::holds_alternative<Request::remote>(
        fromJsonText<Request>(R"({"remote":{"since":1},"later":{}})", DateChannel::wire).value));
    // An empty reason means that only the path is checked. An envelope must have exactly one known
    // key: {} and {"later":{}} have none, and remote together with diff has two. These fail with
    // invalidKeyCount at the empty path, which stands for the top level; the same fault in a
    // command's op is reported at command._0.op.
    struct Case {
        std::string text;
        std::string path;
        std::string reason;
    } cases[] = {
        {"{}", "", std::string(invalidKeyCount)},
        {R"({"later":{}})", "", std::string(invalidKeyCount)},
        {R"({"remote":{},"diff":{"task":)" + uuidText + "}}", "", std::string(invalidKeyCount)},
        {R"({"remote":null})", "remote", ""},
        {R"({"remote":true})", "remote", ""},
        {R"({"timeline":{"task":)" + uuidText + R"(,"beforeSeq":5}})", "timeline.limit", "missing"},
        {R"({"timeline":{"task":)" + uuidText + R"(,"beforeSeq":5.5,"limit":1}})", "timeline.beforeSeq", ""},
        {R"({"repo":{"task":)" + uuidText + "}}", "repo.project", "missing"},
        {R"({"sync":{}})", "sync._0", "missing"},
        {R"({"command":{"_0":{"id":)" + uuidText + R"(,"op":{}}}})", "command._0.op",
         std::string(invalidKeyCount)},
    };
    for (const auto& c : cases)
        test::expectDecodeFailure<Request>(c.text, c.path, c.reason);
}

TEST(WireRequests, EveryResponseRoundTrips) {
    // Wraps a value's own wire text in the _0 object. Since the expected text comes from the same
    // writer, these cases prove the envelope around the payload and not the payload's member
    // names, apart from those spelled out in literals.
    auto payload = [](const auto& value) { return R"({"_0":)" + toJsonText(value, DateChannel::wire) + "}"; };
    auto item = TimelineItem::make(uuid, 1, ItemKind::command, ItemStatus::ok, "make", "ok", "call-1",
                                   Date{700000000});
    // seq and exitCode aren't among the arguments of make, so they are set afterwards. An exit
    // code of 0 is a value in its own right and must survive the trip.
    item.seq = 41;
    item.exitCode = 0;
    SyncReply reply;
    reply.epoch = uuid;
    reply.full = true;
    reply.timeline = TimelineDelta{uuid, {item}, 3, LiveState{"", "building…"}, true, false};
    Receipt receipt{uuid, true, "", uuid};
    DiffReply diff{"abc", "", true, {FileDiff{"a.txt", "", "A", 1, 0, false, "@@ -0,0 +1 @@\n+a", false}}};
    RepoInfo repo{{"main"}, "main", false, {}, "make test"};
    RemoteStatus remote;
    remote.port = 47800;

    // The empty timeline and the empty log show that an alternative with nothing in it still
    // writes its _0 member.
    struct Case {
        std::string text;
        Response response;
    } cases[] = {
        {R"({"sync":)" + payload(reply) + "}", Response{Response::sync{reply}}},
        {R"({"receipt":)" + payload(receipt) + "}", Response{Response::receipt{receipt}}},
        {R"({"timeline":{"_0":[)" + toJsonText(item, DateChannel::wire) + "]}}",
         Response{Response::timeline{{item}}}},
        {R"({"timeline":{"_0":[]}})", Response{Response::timeline{}}},
        {R"({"diff":)" + payload(diff) + "}", Response{Response::diff{diff}}},
        {R"({"log":{"_0":""}})", Response{Response::log{""}}},
        {R"({"repo":)" + payload(repo) + "}", Response{Response::repo{repo}}},
        {R"({"remote":)" + payload(remote) + "}", Response{Response::remote{remote}}},
        {R"({"error":{"_0":"That project no longer exists"}})",
         Response{Response::error{"That project no longer exists"}}},
    };
    for (const auto& c : cases)
        test::expectRoundTrip(c.text, c.response);
}

TEST(WireRequests, ResponseStrictness) {
    // Null for the log is an error and not an empty string, and a timeline must be a list even
    // when it has no items. Errors in a nested receipt keep the full path from the envelope down.
    struct Case {
        std::string text;
        std::string path;
        std::string reason;
    } cases[] = {
        {R"({"error":{}})", "error._0", "missing"},
        {R"({"log":{"_0":null}})", "log._0", "null"},
        {R"({"error":{"_0":"x"},"log":{"_0":""}})", "", std::string(invalidKeyCount)},
        {R"({"timeline":{"_0":{}}})", "timeline._0", ""},
        {R"({"receipt":{"_0":{"id":)" + uuidText + R"(,"ok":true}}})", "receipt._0.message", "missing"},
    };
    for (const auto& c : cases)
        test::expectDecodeFailure<Response>(c.text, c.path, c.reason);
}

} // namespace
} // namespace fb
