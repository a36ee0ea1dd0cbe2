/*
 * Pins the exact text and bytes that link identities, endpoint names, host pairings and pairing
 * offers take, and which inputs they refuse. The offer tests build links in two ways: offer.link()
 * runs the real encoder, while the fixture's bytes() writes the same layout by hand, with single
 * items swapped. Both end in PairingOffer::fromLink, which answers a bad link with an empty result
 * rather than an exception.
 */
#include "FBLink/HostPairing.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkIdentity.hpp"
#include "FBLink/PairingOffer.hpp"

#include "LinkTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using test::bytesOf;

TEST(LinkIdentity, IdsAndFingerprintsAreDigestPrefixes) {
    // Both come from the SHA-256 digest of the bytes: the id is its first 16 bytes as 32
    // lower-case hex digits, the fingerprint its first 8 as four groups of upper-case digits. For
    // abc the digest starts with ba7816bf, hence BA78 16BF.
    EXPECT_EQ(LinkIdentity::id({}), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(LinkIdentity::fingerprint({}), "E3B0 C442 98FC 1C14");
    EXPECT_EQ(LinkIdentity::id(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223");
    EXPECT_EQ(LinkIdentity::fingerprint(bytesOf("abc")), "BA78 16BF 8F01 CFEA");
}

TEST(LinkIdentity, AnIdentityRestoresFromItsRawKey) {
    auto identity = LinkIdentity::generate();
    ASSERT_EQ(identity.publicKey().size(), 65u);
    EXPECT_EQ(identity.publicKey()[0], 0x04);
    ASSERT_EQ(identity.rawRepresentation().size(), 32u);
    auto restored = LinkIdentity::restore(identity.rawRepresentation());
    EXPECT_EQ(restored.publicKey(), identity.publicKey());
    EXPECT_EQ(restored.id(), identity.id());
    EXPECT_EQ(restored.fingerprint(), identity.fingerprint());
    EXPECT_THROW(LinkIdentity::restore(Bytes(31, 1)), LinkError);
    EXPECT_THROW(LinkIdentity::restore(Bytes(32, 0)), LinkError);
}

TEST(LinkIdentity, VerifyIsFalseForEveryMalformedInput) {
    auto identity = LinkIdentity::generate();
    Bytes signature = identity.sign(bytesOf("signed"));
    Bytes notAPoint = identity.publicKey();
    // Flipping the low bit of the last coordinate byte keeps the length and the 0x04 marker right,
    // so only a check that the point lies on the curve can refuse this key.
    notAPoint[64] ^= 1;
    EXPECT_TRUE(LinkIdentity::verify(signature, bytesOf("signed"), identity.publicKey()));
    EXPECT_FALSE(LinkIdentity::verify(Bytes(signature.begin(), signature.end() - 1), bytesOf("signed"),
                                      identity.publicKey()));
    EXPECT_FALSE(
        LinkIdentity::verify(identity.sign(bytesOf("other")), bytesOf("signed"), identity.publicKey()));
    EXPECT_FALSE(LinkIdentity::verify(signature, bytesOf("signed"), notAPoint));
    EXPECT_FALSE(LinkIdentity::verify(signature, bytesOf("signed"), Bytes()));
}

TEST(LinkEndpoint, PlausibleHostsAreShortASCIINames) {
    for (const char* host : {"mac.local", "192.168.1.20", "Studio-Mac", "mac.", "mac-"})
        EXPECT_TRUE(LinkEndpoint::isPlausible(host)) << host;
    // A hyphen or a dot may not come first, though either may end a name, as above. The non-ASCII
    // literal is split because the c after it would otherwise be read as part of the hex escape.
    for (std::string host : {std::string(), std::string("-mac"), std::string(".local"),
                             std::string("fe80::1"), std::string("mac local"),
                             std::string("m\xC3\xA4"
                                         "c.local"),
                             std::string(254, 'a')})
        EXPECT_FALSE(LinkEndpoint::isPlausible(host)) << host;
    EXPECT_TRUE(LinkEndpoint::isPlausible(std::string(253, 'a')));
    EXPECT_EQ((LinkEndpoint{"mac.local", 47800}.label()), "mac.local:47800");
}

TEST(HostPairing, CodesEveryFieldAndRequiresIt) {
    HostPairing pairing{LinkIdentity::generate().publicKey(),
                        "Studio",
                        {{"mac.local", 47800}},
                        Date::fromUnixSeconds(1'700'000'000.5)};
    auto text = toJsonText(pairing, DateChannel::wire);
    EXPECT_EQ(fromJsonText<HostPairing>(text, DateChannel::wire), pairing);
    EXPECT_EQ(pairing.fingerprint(), LinkIdentity::fingerprint(pairing.hostKey));
    EXPECT_THROW(
        fromJsonText<HostPairing>(R"({"hostKey":"","hostName":"a","endpoints":[]})", DateChannel::wire),
        DecodeError);
    // 65536 is one past the 16-bit range: a plain cast would turn it into port 0, and -1 into
    // 65535.
    EXPECT_THROW(fromJsonText<LinkEndpoint>(R"({"host":"a","port":65536})", DateChannel::wire), DecodeError);
    EXPECT_THROW(fromJsonText<LinkEndpoint>(R"({"host":"a","port":-1})", DateChannel::wire), DecodeError);
}

class PairingOfferTest : public ::testing::Test {
protected:
    PairingOffer offer{LinkIdentity::generate().publicKey(),
                       "Studio",
                       {{"mac.local", 47800}, {"192.168.1.20", 47800}},
                       PairingOffer::newSecret(),
                       Date::fromUnixSeconds(1'700'000'000)};

    /// The link of hand-made bytes.
    static std::string linkOf(const Bytes& bytes) { return "fernbright://pair?d=" + base64URL(bytes); }

    /// The link bytes of the offer with one item replaced.
    Bytes bytes(std::optional<std::uint8_t> version = {}, std::optional<Bytes> key = {},
                std::optional<std::uint8_t> count = {}, std::optional<std::uint16_t> port = {},
                std::optional<Bytes> secret = {}) const {
        ByteWriter w;
        w.byte(version.value_or(1));
        w.field(key.value_or(offer.hostKey));
        w.text(offer.hostName);
        // The count sets both the count byte and how many endpoints follow, so a count of 9 still
        // gives a consistent layout and is refused for the number alone.
        std::uint8_t n = count.value_or(1);
        w.byte(n);
        for (int i = 0; i < n; ++i) {
            w.text("mac.local");
            w.u16(port.value_or(47800));
        }
        w.field(secret.value_or(offer.secret));
        w.u64(1'700'000'000);
        return w.data;
    }
};

TEST_F(PairingOfferTest, TheLinkRoundTrips) {
    std::string link = offer.link();
    EXPECT_TRUE(link.starts_with("fernbright://pair?d="));
    EXPECT_EQ(PairingOffer::fromLink(link), offer);
    for (std::string framed : {"  " + link + " ", link + "\n", "\t" + link + "&x=1"})
        EXPECT_EQ(PairingOffer::fromLink(framed), offer) << framed;
    // The unchanged hand-made bytes must parse, or the refusals tested below could come from a
    // wrong layout instead of the replaced item.
    EXPECT_TRUE(PairingOffer::fromLink(linkOf(bytes())));
}

TEST_F(PairingOfferTest, ExpiryIsWholeSecondsSince1970) {
    // The fraction is cut off, not rounded, so .9 comes back as the same second.
    offer.expiresAt = Date::fromUnixSeconds(1'700'000'000.9);
    EXPECT_EQ(PairingOffer::fromLink(offer.link())->expiresAt, Date::fromUnixSeconds(1'700'000'000));
    // The seconds travel as an unsigned number, so a time before 1970 has to become 0 instead of
    // wrapping to a huge value.
    offer.expiresAt = Date::fromUnixSeconds(-5);
    EXPECT_EQ(PairingOffer::fromLink(offer.link())->expiresAt, Date::fromUnixSeconds(0));
}

TEST_F(PairingOfferTest, OnlyTheFirstEightEndpointsAreWritten) {
    offer.endpoints.clear();
    for (int i = 1; i <= 10; ++i)
        offer.endpoints.push_back({"host" + std::to_string(i), static_cast<std::uint16_t>(i)});
    auto parsed = PairingOffer::fromLink(offer.link());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->endpoints.size(), 8u);
    EXPECT_EQ(parsed->endpoints.back().host, "host8");
}

TEST_F(PairingOfferTest, AnyDeviationGivesNoOffer) {
    std::string data = base64URL(bytes());
    Bytes trailing = bytes();
    trailing.push_back(0);
    // The first seven break the text: the case of scheme or host, the key name, a first d without
    // a value, a stray % or !, missing slashes. The rest break the bytes: version 2, a key one
    // byte short, no endpoints, nine endpoints, port 0, a secret of 31 bytes, one byte left over.
    const std::string rejected[] = {
        "FERNBRIGHT://pair?d=" + data,
        "fernbright://Pair?d=" + data,
        "fernbright://pair?e=" + data,
        "fernbright://pair?d&d=" + data,
        "fernbright://pair?d=" + data + "%",
        "fernbright://pair?d=" + data + "!",
        "fernbright:pair?d=" + data,
        linkOf(bytes(2)),
        linkOf(bytes({}, Bytes(offer.hostKey.begin(), offer.hostKey.end() - 1))),
        linkOf(bytes({}, {}, 0)),
        linkOf(bytes({}, {}, 9)),
        linkOf(bytes({}, {}, {}, 0)),
        linkOf(bytes({}, {}, {}, {}, Bytes(31, 1))),
        linkOf(trailing),
    };
    for (const auto& link : rejected)
        EXPECT_FALSE(PairingOffer::fromLink(link)) << link;

    // link() writes these offers out as they are; the refusal comes on reading.
    PairingOffer implausible = offer;
    implausible.endpoints = {{"-bad", 1}};
    EXPECT_FALSE(PairingOffer::fromLink(implausible.link()));
    PairingOffer longName = offer;
    longName.hostName = std::string(201, 'n');
    EXPECT_FALSE(PairingOffer::fromLink(longName.link()));
    PairingOffer notAKey = offer;
    notAKey.hostKey[64] ^= 1;
    EXPECT_FALSE(PairingOffer::fromLink(notAKey.link()));
}

TEST_F(PairingOfferTest, ALinkMayHoldAtMost4096Bytes) {
    std::string link = offer.link() + "&pad=";
    std::string exact = link + std::string(4096 - link.size(), 'x');
    // The blank and the newline bring the input to 4098 bytes, yet it passes: the limit counts
    // what is left after trimming, here exactly 4096.
    EXPECT_TRUE(PairingOffer::fromLink(" " + exact + "\n"));
    EXPECT_FALSE(PairingOffer::fromLink(exact + "x"));
}

} // namespace
} // namespace fb
