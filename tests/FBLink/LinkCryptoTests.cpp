/*
 * Checks the cryptography under the link in two ways. Published vectors for HMAC, HKDF, ECDSA and
 * HPKE show that the results match other implementations, while round trips with changed bytes,
 * keys or context show what is refused. The layers build on each other: HPKE needs key agreement,
 * HKDF and AES-GCM to be right, so a fault there shows in several tests. A bad private key throws,
 * whereas loading a bad public key, verifying and opening report failure through their result.
 */
#include "FBLink/LinkCrypto.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkHPKE.hpp"

#include "LinkTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using namespace crypto;
using test::bytesOf;
using test::bytesOfHex;
using test::lowerHex;

TEST(LinkCrypto, HMACMatchesTheRFC4231Cases) {
    // SHA-256 works in blocks of 64 bytes. A key of 131 bytes is longer and is hashed first, while
    // the shorter keys in the table are filled up with zeros.
    const Bytes key131(131, 0xaa);
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    } cases[] = {
        {Bytes(20, 0x0b), bytesOf("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {bytesOfHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {key131, bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {key131,
         bytesOf(
             "This is a test using a larger than block-size key and a larger than block-size data. The key "
             "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowerHex(hmacSHA256(c.key, c.data)), c.mac);
    // An empty key is the all-zero key of any length up to a block.
    EXPECT_EQ(hmacSHA256({}, bytesOf("x")), hmacSHA256(Bytes(64, 0), bytesOf("x")));
}

TEST(LinkCrypto, HKDFMatchesTheRFC5869Cases) {
    // Both ends are included, so 0x00 to 0x4f is 80 bytes. The counter is an int because a byte
    // could never pass 0xff and the loop would not end.
    auto range = [](int from, int to) {
        Bytes bytes;
        for (int i = from; i <= to; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i));
        return bytes;
    };
    struct Case {
        Bytes ikm, salt, info;
        // The output comes in blocks of 32 bytes and the last is cut: 42 is 32 + 10, and 82 is 32
        // + 32 + 18.
        std::size_t length;
        const char* prk;
        const char* okm;
    } cases[] = {
        {Bytes(22, 0x0b), range(0x00, 0x0c), range(0xf0, 0xf9), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x4f), range(0x60, 0xaf), range(0xb0, 0xff), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b),
         {},
         {},
         42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // The extracted key is checked before it is expanded, so a failure shows which of the two
        // steps is wrong.
        Bytes prk = hkdfExtract(c.salt, c.ikm);
        EXPECT_EQ(lowerHex(prk), c.prk);
        EXPECT_EQ(lowerHex(hkdfExpand(prk, c.info, c.length)), c.okm);
    }
}

TEST(LinkCrypto, ECDSAVerifiesTheRFC6979P256Signatures) {
    auto key = P256PrivateKey::fromRaw(
        bytesOfHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
    EXPECT_EQ(hex(key.publicKey().bytes()),
              "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
              "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    // A signature is r followed by s, 32 bytes each, with no DER wrapping. verify takes the
    // message itself and does the hashing.
    Bytes sample = bytesOfHex("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
                              "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
    Bytes test = bytesOfHex("F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367"
                            "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083");
    EXPECT_TRUE(key.publicKey().verify(sample, bytesOf("sample")));
    EXPECT_TRUE(key.publicKey().verify(test, bytesOf("test")));
    EXPECT_FALSE(key.publicKey().verify(sample, bytesOf("test")));

    // Checked through verify alone: sign is not required to reproduce the published bytes.
    Bytes own = key.sign(bytesOf("sample"));
    ASSERT_EQ(own.size(), 64u);
    EXPECT_TRUE(key.publicKey().verify(own, bytesOf("sample")));
    // Byte 10 lies in r, which fills the first 32 bytes.
    own[10] ^= 1;
    EXPECT_FALSE(key.publicKey().verify(own, bytesOf("sample")));
    // A wrong length is a plain false and not an exception. In the next line r and s are zero,
    // outside their range of 1 to the order less one.
    EXPECT_FALSE(key.publicKey().verify(Bytes(63, 1), bytesOf("sample")));
    EXPECT_FALSE(key.publicKey().verify(Bytes(64, 0), bytesOf("sample")));
}

TEST(LinkCrypto, PublicKeysLoadOnlyInTheUncompressedFormOfACurvePoint) {
    Bytes good = P256PrivateKey::generate().publicKey().bytes();
    Bytes hybrid = good;
    // Hybrid and compressed forms name the same valid point, so it is the form that is refused.
    // Their first byte carries the parity of y: an odd last byte gives 07 here and 03 below.
    hybrid[0] = static_cast<std::uint8_t>(0x06 | (good[64] & 1));
    Bytes compressed(good.begin(), good.begin() + 33);
    compressed[0] = static_cast<std::uint8_t>(0x02 | (good[64] & 1));
    Bytes offCurve = good;
    // x stays the same, and for one x only y and p − y lie on the curve.
    offCurve[64] ^= 1;
    Bytes infinity = {0x00};
    Bytes zeros(65, 0);
    zeros[0] = 0x04;
    EXPECT_TRUE(P256PublicKey::load(good));
    for (const Bytes& bad : {hybrid, compressed, offCurve, infinity, zeros, Bytes(64, 4), Bytes()})
        EXPECT_FALSE(P256PublicKey::load(bad)) << hex(bad);
}

TEST(LinkCrypto, PrivateKeysAreScalarsFromOneBelowTheOrder) {
    const char* order = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
    Bytes n = bytesOfHex(order);
    Bytes nMinusOne = n;
    // The last byte goes from 0x51 to 0x50, so nothing has to be borrowed. This is the largest
    // scalar allowed.
    nMinusOne[31] -= 1;
    Bytes one(32, 0);
    one[31] = 1;
    for (const Bytes& bad : {Bytes(31, 1), Bytes(33, 1), Bytes(32, 0), n, Bytes(32, 0xff)})
        EXPECT_THROW(P256PrivateKey::fromRaw(bad), LinkError) << hex(bad);
    for (const Bytes& good : {one, nMinusOne}) {
        auto key = P256PrivateKey::fromRaw(good);
        EXPECT_EQ(key.raw(), good);
        // Signing at both ends of the range shows that the keys work and do not merely load.
        EXPECT_TRUE(key.publicKey().verify(key.sign(bytesOf("m")), bytesOf("m")));
    }
}

TEST(LinkCrypto, NewKeysAreCompactRepresentable) {
    const Bytes p = bytesOfHex("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    // An unfiltered key would pass about half the time, so one round would prove little; 64 in a
    // row do not happen by luck.
    for (int i = 0; i < 64; ++i) {
        auto key = P256PrivateKey::generate();
        Bytes y(key.publicKey().bytes().begin() + 33, key.publicKey().bytes().end());
        // p − y, big-endian.
        Bytes otherY(32);
        int borrow = 0;
        for (int b = 31; b >= 0; --b) {
            // Schoolbook subtraction from the last byte up: 0x00 − 0x01 gives −1, stored as 255
            // with a borrow of 1 for the next byte.
            int d = p[b] - y[b] - borrow;
            borrow = d < 0;
            otherY[b] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
        }
        // Vectors compare byte by byte from the front, which for big-endian numbers of equal
        // length is their numeric order.
        EXPECT_LE(y, otherY) << i;
        // The private scalar must belong to the public key that was chosen: if one were negated
        // without the other, the reloaded key would differ.
        EXPECT_EQ(P256PrivateKey::fromRaw(key.raw()).publicKey().bytes(), key.publicKey().bytes());
    }
}

TEST(LinkCrypto, KeyAgreementGivesBothSidesOneSecret) {
    auto a = P256PrivateKey::generate();
    auto b = P256PrivateKey::generate();
    // Each side joins its own private key with the other's public key, and a·B equals b·A.
    Bytes secret = a.agree(b.publicKey());
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret, b.agree(a.publicKey()));
    EXPECT_NE(secret, a.agree(P256PrivateKey::generate().publicKey()));
}

TEST(LinkCrypto, AESGCMOpensOnlyWhatItSealed) {
    Bytes key(32, 7), nonce(12, 9);
    Bytes sealed = aesGCMSeal(key, nonce, bytesOf("aad"), bytesOf("payload"));
    // The 7 bytes of the message and the 16 of the tag. The nonce is not included, so whoever
    // opens the message must know it already.
    EXPECT_EQ(sealed.size(), 7u + 16u);
    EXPECT_EQ(aesGCMOpen(key, nonce, bytesOf("aad"), sealed), bytesOf("payload"));
    EXPECT_FALSE(aesGCMOpen(key, nonce, bytesOf("aaD"), sealed));
    sealed.back() ^= 1;
    EXPECT_FALSE(aesGCMOpen(key, nonce, bytesOf("aad"), sealed));
    // An empty message seals to its tag alone and opens to an empty value, which must stay
    // distinct from the missing value of a failure.
    EXPECT_EQ(aesGCMOpen(key, nonce, {}, aesGCMSeal(key, nonce, {}, {})), Bytes());
}

TEST(LinkCrypto, HPKEMatchesThePublishedBaseModeVectorOfItsSuite) {
    auto ephemeral = P256PrivateKey::fromRaw(
        bytesOfHex("90345e3a1d116c1dd39ae76d95ab858c142223a63e44f8f85318cfa91a84858e"));
    auto recipient = P256PrivateKey::fromRaw(
        bytesOfHex("317f915db7bc629c48fe765587897e01e282d3e8445f79f27f65d031a88082b2"));
    Bytes info = bytesOf("Ode on a Grecian Urn");
    Bytes aad = bytesOf("Count-0");
    Bytes plaintext = bytesOf("Beauty is truth, truth beauty");
    // seal normally makes a fresh ephemeral key. Passing one fixes the output so that it can be
    // compared with the vector.
    auto sealed = hpke::seal(recipient.publicKey(), info, aad, plaintext, &ephemeral);
    EXPECT_EQ(sealed.enc, ephemeral.publicKey().bytes());
    // 45 bytes: 29 of text and 16 of tag.
    EXPECT_EQ(lowerHex(sealed.ciphertext),
              "58c61a45059d0c5704560e9d88b564a8b63f1364b8d1fcb3c4c6ddc1d291742465e902cd216f8908da49f8f96f");
    EXPECT_EQ(hpke::open(recipient, sealed.enc, info, aad, sealed.ciphertext), plaintext);
}

TEST(LinkCrypto, HPKEOpensOnlyWithTheRightKeyContextAndBytes) {
    auto recipient = P256PrivateKey::generate();
    auto sealed = hpke::seal(recipient.publicKey(), bytesOf("info"), bytesOf("aad"), bytesOf("hello"));
    EXPECT_EQ(sealed.enc.size(), 65u);
    EXPECT_EQ(hpke::open(recipient, sealed.enc, bytesOf("info"), bytesOf("aad"), sealed.ciphertext),
              bytesOf("hello"));
    EXPECT_FALSE(hpke::open(P256PrivateKey::generate(), sealed.enc, bytesOf("info"), bytesOf("aad"),
                            sealed.ciphertext));
    EXPECT_FALSE(hpke::open(recipient, sealed.enc, bytesOf("other"), bytesOf("aad"), sealed.ciphertext));
    Bytes badEnc = sealed.enc;
    // Byte 40 lies in the y half of the encapsulated key, so the point leaves the curve. open must
    // report that like any other failure and not throw.
    badEnc[40] ^= 1;
    EXPECT_FALSE(hpke::open(recipient, badEnc, bytesOf("info"), bytesOf("aad"), sealed.ciphertext));
    // Two seals of one message differ: each has its own ephemeral key.
    EXPECT_NE(hpke::seal(recipient.publicKey(), {}, {}, bytesOf("x")).enc,
              hpke::seal(recipient.publicKey(), {}, {}, bytesOf("x")).enc);
}

TEST(LinkCrypto, RandomBytesAndConstantTimeComparison) {
    EXPECT_EQ(randomBytes(32).size(), 32u);
    EXPECT_NE(randomBytes(32), randomBytes(32));
    EXPECT_TRUE(constantTimeEqual(bytesOf("abc"), bytesOf("abc")));
    EXPECT_FALSE(constantTimeEqual(bytesOf("abc"), bytesOf("abd")));
    // Inputs of different length are unequal, even when one begins with the other.
    EXPECT_FALSE(constantTimeEqual(bytesOf("abc"), bytesOf("ab")));
}

} // namespace
} // namespace fb
