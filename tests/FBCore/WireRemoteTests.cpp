/*
 * Covers the values that describe remote access: paired devices, the pairing window, the relay and
 * the status that holds them, plus the short RemoteBrief. Most tests start from device(), change a
 * copy and compare it with literal JSON. RemoteBrief fills in absent members while the other types
 * report them as errors, and the last tests look at how key bytes and dates are encoded on each
 * channel.
 */
#include "FBCore/WireRemote.hpp"
#include "WireTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// AQID is the Base64 form of the bytes 1, 2, 3 used in device(). The fractions .25 and .5 are
// exact in binary, so the dates can be compared without rounding. This text and device() must be
// changed together.
const std::string deviceText =
    R"({"connected":true,"id":"dev-1","lastSeen":700000100.5,"model":"iPad14,1",)"
    R"("name":"Kai’s iPad","pairedAt":700000000.25,"publicKey":"AQID","system":"iPadOS 17"})";

// Returns a fresh value on each call, so a test can alter its copy without affecting the others.
PairedDevice device() {
    return PairedDevice{"dev-1",   "Kai’s iPad",       "iPad14,1",        "iPadOS 17",
                        {1, 2, 3}, Date{700000000.25}, Date{700000100.5}, true};
}

TEST(WireRemote, RoundTrips) {
    test::expectRoundTrip(R"({"connected":2,"devices":3,"enabled":true,"relay":true})",
                          RemoteBrief{true, 3, 2, true});
    test::expectRoundTrip(deviceText, device());

    // A device without lastSeen omits the member from its text instead of writing null.
    PairedDevice unseen = device();
    unseen.lastSeen.reset();
    unseen.connected = false;
    test::expectRoundTrip(R"({"connected":false,"id":"dev-1","model":"iPad14,1","name":"Kai’s iPad",)"
                          R"("pairedAt":700000000.25,"publicKey":"AQID","system":"iPadOS 17"})",
                          unseen);

    // Apart from the relay, this is a default RemoteStatus: pairing is left out, while the empty
    // lists, empty strings and port 0 are written.
    RemoteStatus closed;
    closed.relay = RelayStatus{true, false, "The relay could not start."};
    test::expectRoundTrip(
        R"({"addresses":[],"devices":[],"enabled":false,"fingerprint":"","listening":false,)"
        R"("port":0,"problem":"","relay":{"enabled":true,"problem":"The relay could not start.",)"
        R"("ready":false},"relayed":[]})",
        closed);

    // The whole-second expiry is written as 700000180.0, with its decimal part, and the text
    // comparison depends on that. The pairing window has no request yet, so that member is missing
    // from the text.
    RemoteStatus open{true,
                      true,
                      47800,
                      {"mac.local", "192.168.1.4"},
                      "",
                      "AB:CD",
                      {device()},
                      PairingWindow{"fernbright://pair", Date{700000180}, std::nullopt},
                      RelayStatus{},
                      {"dev-1"}};
    test::expectRoundTrip(
        R"({"addresses":["mac.local","192.168.1.4"],"devices":[)" + deviceText +
            R"(],"enabled":true,"fingerprint":"AB:CD","listening":true,)"
            R"("pairing":{"expiresAt":700000180.0,"link":"fernbright://pair"},"port":47800,)"
            R"("problem":"","relay":{"enabled":false,"problem":"","ready":false},)"
            R"("relayed":["dev-1"]})",
        open);

    // Adding a request to the open window must make it appear inside pairing. The comparison is
    // between parsed JSON values here, so key order in the literal doesn't matter.
    open.pairing->request = PairingRequest{"dev-2", "Unnamed device", "iPhone15,2"};
    Json json = toJson(open, DateChannel::wire);
    EXPECT_EQ(json["pairing"]["request"], Json::parse(R"({"device":"dev-2","model":"iPhone15,2",)"
                                                      R"("name":"Unnamed device"})"));
    EXPECT_EQ(fromJson<RemoteStatus>(json, DateChannel::wire), open);
}

TEST(WireRemote, BriefReadsEveryMemberTolerantly) {
    // Both absent and null members take their defaults, but a value of the wrong type still fails:
    // being tolerant doesn't extend to "yes" for a boolean or 1.5 for a count.
    EXPECT_EQ(fromJsonText<RemoteBrief>("{}", DateChannel::wire), RemoteBrief{});
    EXPECT_EQ(fromJsonText<RemoteBrief>(R"({"enabled":null,"devices":null,"connected":1,"relay":null})",
                                        DateChannel::wire),
              (RemoteBrief{false, 0, 1, false}));
    test::expectDecodeFailure<RemoteBrief>(R"({"enabled":"yes"})", "enabled");
    test::expectDecodeFailure<RemoteBrief>(R"({"devices":1.5})", "devices");
}

TEST(WireRemote, StrictMembers) {
    // The second text has a key of three characters, AQI, which isn't a complete Base64 group of
    // four and has no padding. The third gives the date as a string, which isn't converted to a
    // number.
    struct Case {
        const char* text;
        const char* path;
    } cases[] = {
        {R"({"id":"d","name":"n","model":"m","system":"s","publicKey":"AQID","pairedAt":1})", "connected"},
        {R"({"id":"d","name":"n","model":"m","system":"s","publicKey":"AQI","pairedAt":1,"connected":false})",
         "publicKey"},
        {R"({"id":"d","name":"n","model":"m","system":"s","publicKey":"AQID","pairedAt":"1","connected":false})",
         "pairedAt"},
    };
    for (const auto& c : cases)
        test::expectDecodeFailure<PairedDevice>(c.text, c.path);
    test::expectDecodeFailure<PairingWindow>(R"({"link":"l"})", "expiresAt");
    // An optional request may be absent, but once present it must be complete, and the error path
    // leads through it to the missing member.
    test::expectDecodeFailure<PairingWindow>(
        R"({"link":"l","expiresAt":1,"request":{"device":"d","name":"n"}})", "request.model");
    test::expectDecodeFailure<RelayStatus>(R"({"enabled":true,"ready":true})", "problem");
    // A port with a fraction is refused rather than cut to a whole number.
    test::expectDecodeFailure<RemoteStatus>(
        R"({"enabled":true,"listening":true,"port":70000.5,"addresses":[],)"
        R"("problem":"","fingerprint":"","devices":[],)"
        R"("relay":{"enabled":true,"ready":true,"problem":""},"relayed":[]})",
        "port");
}

TEST(WireRemote, PublicKeyOfSixtyFiveBytes) {
    PairedDevice d = device();
    // Base64 turns 65 bytes into 21 groups of three plus two left over: 21 * 4 + 4 = 88
    // characters. The two spare bytes need exactly one padding sign, so position 87 is = and
    // position 86 isn't.
    d.publicKey.assign(65, 0x04);
    std::string key = toJson(d, DateChannel::wire)["publicKey"];
    EXPECT_EQ(key.size(), 88u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_NE(key[86], '=');
    EXPECT_EQ(fromJson<PairedDevice>(toJson(d, DateChannel::wire), DateChannel::wire), d);
    EXPECT_EQ(RemoteStatus::deviceLimit, 5);
}

TEST(WireRemote, DatesFollowTheChannel) {
    Json stored = toJson(device(), DateChannel::store);
    // The store channel holds dates as milliseconds since 1970, while the wire holds seconds from
    // Date's own reference point. Adding referenceSince1970 before multiplying by 1000 converts
    // between them; a date written on one channel mustn't be read on the other.
    EXPECT_EQ(stored["pairedAt"].get<double>(), (700000000.25 + Date::referenceSince1970) * 1000);
    EXPECT_EQ(fromJson<PairedDevice>(stored, DateChannel::store), device());
}

} // namespace
} // namespace fb
