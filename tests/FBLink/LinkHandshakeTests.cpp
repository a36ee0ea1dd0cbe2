/*
 * Follows the handshake from the device's signed hello, through the Mac's welcome or refusal, to
 * the two sessions that then seal and open messages. Each step takes the frame made by the one
 * before, and accept also needs the hello and ephemeral key that started it. The errors follow the
 * order of the checks: malformed for a wrong shape, untrusted for a key, signature or seal that
 * does not hold, replayed for a message out of turn. The fixture gives each test new identities
 * and a new secret.
 */
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkHandshake.hpp"
#include "FBLink/PairingOffer.hpp"

#include "LinkTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using test::bytesOf;

LinkError errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const LinkError& error) {
        // Returned by value so that a test can compare the case and its payload. Other exception
        // types pass through and fail the test.
        return error;
    }
    ADD_FAILURE() << "no error";
    return LinkError::failed("none");
}

class HandshakeTest : public ::testing::Test {
protected:
    /// A phone's hello, the Mac's welcome to it and both sessions.
    struct Opened {
        // Kept so that a test can answer the same hello a second time.
        Hello hello;
        Handshake::Welcome welcome;
        SecureSession phone;
    };

    Opened open(LinkPurpose purpose = LinkPurpose::session, std::optional<Bytes> secret = std::nullopt) {
        auto ephemeral = LinkEphemeral::generate();
        Hello hello = Hello::make(purpose, phone, ephemeral, secret);
        // The hello goes through its bytes, so the Mac's side knows only what the frame carries.
        auto welcome = Handshake::welcome(Hello::fromFrame(hello.frame), mac);
        SecureSession session = Handshake::accept(welcome.frame, hello, phone, ephemeral, mac.publicKey());
        return {hello, welcome, session};
    }

    LinkIdentity phone = LinkIdentity::generate();
    LinkIdentity mac = LinkIdentity::generate();
    Bytes secret = PairingOffer::newSecret();
};

TEST_F(HandshakeTest, FramesHaveTheirSizes) {
    auto ephemeral = LinkEphemeral::generate();
    Hello pairing = Hello::make(LinkPurpose::pair, phone, ephemeral, secret);
    Hello session = Hello::make(LinkPurpose::session, phone, ephemeral, std::nullopt);
    EXPECT_EQ(pairing.frame.size(), 281u);
    // 3 leading bytes, two keys of 4 + 65, a nonce of 4 + 32, an empty proof of 4 and a signature
    // of 4 + 64 make 249. The pairing hello adds a proof of 32, which gives 281.
    EXPECT_EQ(session.frame.size(), 249u);
    EXPECT_EQ(Handshake::welcome(session, mac).frame.size(), 174u);
    // Two bytes, the second being the reason, and a signature of 4 + 64.
    EXPECT_EQ(Handshake::refusal(session.frame, Refusal::disabled, mac).size(), 70u);
    auto opened = open();
    // 9 bytes before the first field, then 4 + 65 for the encapsulated key, 4 + 16 for the tag of
    // an empty message and 4 + 64 for the signature. Ten bytes of message make it ten longer.
    EXPECT_EQ(opened.phone.seal({}).size(), 166u);
    EXPECT_EQ(opened.phone.seal(Bytes(10, 1)).size(), 176u);
}

TEST_F(HandshakeTest, AHelloParsesBackWithItsParts) {
    auto ephemeral = LinkEphemeral::generate();
    Hello made = Hello::make(LinkPurpose::pair, phone, ephemeral, secret);
    Hello read = Hello::fromFrame(made.frame);
    EXPECT_EQ(read.purpose, LinkPurpose::pair);
    EXPECT_EQ(read.deviceKey, phone.publicKey());
    EXPECT_EQ(read.ephemeral, ephemeral.publicKey());
    EXPECT_EQ(read.nonce, made.nonce);
    EXPECT_EQ(read.replayKey(), made.nonce);
    EXPECT_EQ(read.frame, made.frame);
    EXPECT_EQ(read.device(), phone.id());
    EXPECT_TRUE(read.proves(secret));
    EXPECT_FALSE(read.proves(PairingOffer::newSecret()));
    // A session hello carries no proof, so it proves no secret, not even the right one.
    EXPECT_FALSE(Hello::fromFrame(Hello::make(LinkPurpose::session, phone, ephemeral, std::nullopt).frame)
                     .proves(secret));
}

TEST_F(HandshakeTest, HelloFaultsAreTheirErrorsInCheckOrder) {
    auto ephemeral = LinkEphemeral::generate();
    Bytes good = Hello::make(LinkPurpose::session, phone, ephemeral, std::nullopt).frame;
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes frame = good;
        frame[at] = value;
        return frame;
    };
    // A field's declared length sits at 3 (key), 72 (ephemeral), 141 (nonce), 177 (proof), 181 (signature).
    Bytes shortSignature = good;
    shortSignature.pop_back();
    // The count fills bytes 181 to 184, so its low byte now agrees with the shortened frame. The
    // shape is right again and only the signature is wrong, hence untrusted.
    shortSignature[184] = 63;
    Bytes notAPoint = good;
    // The key's bytes start at 7, after 3 leading bytes and a count of 4, so this changes the last
    // byte of y.
    notAPoint[7 + 64] ^= 1;
    // Built from body because make takes its key from an identity. The signature of zeros does not
    // matter: the key's length is judged first.
    Bytes shortKey = Hello::body(LinkPurpose::session, Bytes(64, 4), ephemeral.publicKey(), Bytes(32, 1), {});
    ByteWriter withSignature(shortKey);
    withSignature.field(Bytes(64, 0));
    Bytes trailing = good;
    trailing.push_back(0);

    // The version is judged before anything after it, so a side that speaks another version is
    // told so even when the rest cannot be read.
    struct Case {
        const char* name;
        Bytes frame;
        LinkError error;
    } cases[] = {
        {"version 2 with garbage", {1, 2, 0xEE}, LinkError::refused(Refusal::version)},
        {"kind 2", changed(0, 2), LinkError::malformed()},
        {"purpose 3", changed(2, 3), LinkError::malformed()},
        {"key length 66", changed(6, 66), LinkError::malformed()},
        {"empty", {}, LinkError::malformed()},
        {"trailing byte", trailing, LinkError::malformed()},
        {"session hello with proof", Hello::make(LinkPurpose::session, phone, ephemeral, secret).frame,
         LinkError::malformed()},
        {"pairing hello without proof", Hello::make(LinkPurpose::pair, phone, ephemeral, std::nullopt).frame,
         LinkError::malformed()},
        {"64-byte key", withSignature.data, LinkError::malformed()},
        {"63-byte signature", shortSignature, LinkError::untrusted()},
        {"key not on the curve", notAPoint, LinkError::untrusted()},
        {"signed by another",
         [&] {
             // A well-formed signature by a different key over other bytes replaces the last 64.
             Bytes frame = good;
             Bytes other = LinkIdentity::generate().sign(bytesOf("x"));
             std::copy(other.begin(), other.end(), frame.end() - 64);
             return frame;
         }(),
         LinkError::untrusted()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { Hello::fromFrame(c.frame); }), c.error) << c.name;
}

TEST_F(HandshakeTest, BothSidesShareTheSessionIdAndCode) {
    auto opened = open(LinkPurpose::pair, secret);
    EXPECT_EQ(opened.phone.id(), opened.welcome.session.id());
    EXPECT_EQ(opened.phone.code(), opened.welcome.session.code());
    EXPECT_EQ(opened.phone.role(), SecureSession::Role::device);
    EXPECT_EQ(opened.welcome.session.role(), SecureSession::Role::host);
    EXPECT_EQ(opened.welcome.session.peerKey(), phone.publicKey());
    // A second welcome to the same hello makes another session.
    auto again = Handshake::welcome(Hello::fromFrame(opened.hello.frame), mac);
    // The hello is the same, so the difference comes from what the Mac adds for each welcome.
    EXPECT_NE(again.session.id(), opened.phone.id());
}

TEST_F(HandshakeTest, TheCodeOfTheZeroIdKeepsItsLeadingZero) {
    auto ephemeral = LinkEphemeral::generate();
    // The keys are new on each run and the expected code is fixed, so the code depends on the id
    // and not on the keys. Printed as a bare number it would lose its first digit.
    SecureSession session(Bytes(32, 0), SecureSession::Role::device, phone, ephemeral, mac.publicKey(),
                          LinkEphemeral::generate().key.publicKey());
    EXPECT_EQ(session.code(), "052 613");
}

TEST_F(HandshakeTest, AcceptReadsRefusalsAndRefusesWhatIsNotSignedByTheMac) {
    auto ephemeral = LinkEphemeral::generate();
    Hello hello = Hello::make(LinkPurpose::session, phone, ephemeral, std::nullopt);
    auto accept = [&](const Bytes& answer) {
        return errorOf([&] { Handshake::accept(answer, hello, phone, ephemeral, mac.publicKey()); });
    };
    EXPECT_EQ(accept(Handshake::refusal(hello.frame, Refusal::pairingClosed, mac)),
              LinkError::refused(Refusal::pairingClosed));
    // A refusal counts only with the paired Mac's signature; one from a stranger must not be shown
    // as the Mac's answer.
    EXPECT_EQ(accept(Handshake::refusal(hello.frame, Refusal::disabled, LinkIdentity::generate())),
              LinkError::untrusted());
    for (std::uint8_t reason : {0, 5}) {
        Bytes frame = Handshake::refusal(hello.frame, Refusal::disabled, mac);
        // The change also breaks the signature, yet the result is malformed: a reason outside 1 to
        // 4 is found before the signature is checked.
        frame[1] = reason;
        EXPECT_EQ(accept(frame), LinkError::malformed());
    }
    // The same keys with a new nonce. An answer is bound to the hello it was made for, so those to
    // this one do not fit the first.
    Hello other = Hello::make(LinkPurpose::session, phone, ephemeral, std::nullopt);
    EXPECT_EQ(accept(Handshake::welcome(other, mac).frame), LinkError::untrusted());
    EXPECT_EQ(accept(Handshake::refusal(other.frame, Refusal::disabled, mac)), LinkError::untrusted());
    Bytes welcome = Handshake::welcome(hello, mac).frame;
    welcome.push_back(0);
    EXPECT_EQ(accept(welcome), LinkError::malformed());
    EXPECT_EQ(accept({9}), LinkError::malformed());
}

TEST_F(HandshakeTest, SealedMessagesOpenOnceInOrder) {
    auto opened = open();
    // A reference, so that the counters move in the session itself. The name hides the fixture's
    // identity: here it is the Mac's session.
    SecureSession& mac = opened.welcome.session;
    Bytes one = opened.phone.seal(bytesOf("one"));
    Bytes two = opened.phone.seal(bytesOf("two"));
    Bytes three = opened.phone.seal(bytesOf("three"));
    EXPECT_EQ(opened.phone.sent(), 3u);
    // The second message comes first and is refused without moving the counter, which is why the
    // first still opens next. Nothing is kept for later: the second must be handed in again.
    EXPECT_EQ(errorOf([&] { mac.open(two, 1024); }), LinkError::replayed());
    EXPECT_EQ(mac.open(one, 1024), bytesOf("one"));
    EXPECT_EQ(errorOf([&] { mac.open(one, 1024); }), LinkError::replayed());
    EXPECT_EQ(mac.open(two, 1024), bytesOf("two"));
    EXPECT_EQ(mac.open(three, 1024), bytesOf("three"));
    EXPECT_EQ(mac.received(), 3u);
    // And the other way, with its own counter.
    EXPECT_EQ(opened.phone.open(mac.seal({}), 1024), Bytes());
}

TEST_F(HandshakeTest, ASidesOwnFrameHandedBackIsUntrusted) {
    auto opened = open();
    SecureSession& mac = opened.welcome.session;
    // This is the first frame of its side, so its number is not what stops it; the signature is
    // the Mac's own and not the phone's.
    EXPECT_EQ(errorOf([&] { mac.open(mac.seal(bytesOf("x")), 1024); }), LinkError::untrusted());
    EXPECT_EQ(mac.received(), 0u);
}

TEST_F(HandshakeTest, TamperedFramesAreUntrustedAndChangeNoCounter) {
    auto opened = open();
    SecureSession& mac = opened.welcome.session;
    Bytes frame = opened.phone.seal(bytesOf("payload"));
    // Offsets: encapsulated key from 13, ciphertext from 82, signature from 82 + 4 + 23 + 4.
    for (std::size_t at : {13u, 50u, 82u, 100u, 113u, 150u}) {
        Bytes tampered = frame;
        tampered[at] ^= 0x40;
        EXPECT_EQ(errorOf([&] { mac.open(tampered, 1024); }), LinkError::untrusted()) << at;
        EXPECT_EQ(mac.received(), 0u);
    }
    // The untouched frame opens after all the failed tries, which works only because none of them
    // used up its number.
    EXPECT_EQ(mac.open(frame, 1024), bytesOf("payload"));
    Bytes longer = frame;
    longer.push_back(0);
    // This frame's number is used by now, so malformed rather than replayed shows that the shape
    // is checked before the order.
    EXPECT_EQ(errorOf([&] { mac.open(longer, 1024); }), LinkError::malformed());
}

TEST_F(HandshakeTest, TheLimitBoundsTheCiphertext) {
    auto opened = open();
    Bytes atLimit = opened.phone.seal(Bytes(100 - 16, 7));
    // The limit includes the 16 bytes of the tag: 84 + 16 is exactly 100, while 85 + 16 is 101.
    // Both frames are opened in order, so only the size can refuse the second.
    Bytes overLimit = opened.phone.seal(Bytes(100 - 15, 7));
    EXPECT_EQ(opened.welcome.session.open(atLimit, 100).size(), 84u);
    EXPECT_EQ(errorOf([&] { opened.welcome.session.open(overLimit, 100); }), LinkError::malformed());
}

} // namespace
} // namespace fb
