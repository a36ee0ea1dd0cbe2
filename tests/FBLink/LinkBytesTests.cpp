/*
 * Pins the byte forms the link is built on: big-endian numbers and counted fields, written by
 * ByteWriter and read back by ByteReader, and the base64url and hex text forms. It also fixes the
 * sentences and equality of LinkError and the byte values of Refusal. A failed take leaves the
 * reader where it was, and finish demands that no byte is left over. The tests share no state.
 */
#include "FBLink/LinkBytes.hpp"
#include "FBLink/LinkError.hpp"

#include "LinkTestSupport.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

using test::bytesOfHex;

// A different LinkError fails the comparison; an exception of another type is not caught here and
// ends the calling test.
void expectMalformed(const std::function<void()>& read) {
    try {
        read();
        ADD_FAILURE() << "no error";
    } catch (const LinkError& error) {
        EXPECT_EQ(error, LinkError::malformed());
    }
}

// Each count is four big-endian bytes and counts bytes, not characters: the single letter é is C3
// A9 in UTF-8, so its count is 2.
TEST(LinkBytes, WriterFieldsAreACountAndTheBytes) {
    ByteWriter writer;
    writer.field(Bytes());
    writer.text("");
    writer.text("\xC3\xA9");
    writer.u16(0x1234);
    writer.u64(42);
    EXPECT_EQ(hex(writer.data), "00000000"
                                "00000000"
                                "00000002C3A9"
                                "1234"
                                "000000000000002A");
}

TEST(LinkBytes, ReaderReadsNumbersAndFieldsAndFailsOnEveryShortfall) {
    ByteReader reader(bytesOfHex("00000100 000000000000002A"));
    EXPECT_EQ(reader.u32(), 256u);
    EXPECT_EQ(reader.u64(), 42u);
    EXPECT_EQ(reader.take(0), Bytes());
    expectMalformed([&] { reader.take(1); });
    // Offset 12 is 4 + 8 bytes: neither the empty take nor the failed one moved it, so finish
    // still succeeds.
    EXPECT_EQ(reader.offset, 12);
    reader.finish();

    ByteReader left(bytesOfHex("0102"));
    expectMalformed([&] { left.take(-1); });
    expectMalformed([&] { left.take(3); });
    EXPECT_EQ(left.offset, 0);
    left.take(1);
    expectMalformed([&] { left.finish(); });

    // A length over the maximum fails before its bytes, even when they are there.
    Bytes long201 = bytesOfHex("000000C9");
    // 0xC9 is 201, so the text is complete and only the caller's maximum decides: 200 refuses it,
    // 201 accepts it.
    long201.resize(4 + 201, 'a');
    expectMalformed([&] { ByteReader(long201).text(200); });
    EXPECT_EQ(ByteReader(long201).text(201), std::string(201, 'a'));
    // FF FE is not valid UTF-8, so text refuses it although its count of 2 fits; the field below
    // promises 5 bytes and has 2.
    expectMalformed([&] { ByteReader(bytesOfHex("00000002FFFE")).text(10); });
    expectMalformed([&] { ByteReader(bytesOfHex("00000005 4142")).field(10); });
}

TEST(LinkBytes, AReaderOfASliceStartsAtTheSlicesFirstByte) {
    Bytes whole = bytesOfHex("FF FF 00 00 00 07");
    ByteReader reader(Bytes(whole.begin() + 2, whole.end()));
    EXPECT_EQ(reader.u32(), 7u);
    reader.finish();
}

TEST(LinkBytes, Base64URLIsUnpaddedWithTheURLAlphabet) {
    struct Case {
        const char* text;
        // No value means a refusal, which differs from the empty result of an empty text. A lone A
        // holds 6 bits, too few for a byte, while _-8 is 63, 62, 60, whose 18 bits give FF EF and
        // two spare zeros.
        std::optional<Bytes> bytes;
    } cases[] = {
        {"AQID", bytesOfHex("010203")},
        {"AQ", bytesOfHex("01")},
        {"_-8", bytesOfHex("FFEF")},
        {"", Bytes()},
        {"A", std::nullopt},
        {"AQ ID", std::nullopt},
        {"AQ=", bytesOfHex("01")},
        {"A!", std::nullopt},
        // Padding and the standard alphabet pass through the conversion to standard base64.
        {"A+/B", bytesOfHex("03EFC1")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytesFromBase64URL(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64URL(bytesOfHex("FBFF")), "-_8");
    EXPECT_EQ(base64URL(bytesOfHex("01")), "AQ");
    // 256 bytes leave one over after groups of three, so the round trip also covers a short last
    // group.
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(bytesFromBase64URL(base64URL(all)), all);
}

TEST(LinkBytes, HexIsUpperCaseWithoutSeparators) {
    EXPECT_EQ(hex(Bytes()), "");
    EXPECT_EQ(hex(bytesOfHex("00 0a ff 7B")), "000AFF7B");
}

TEST(LinkBytes, ErrorsDescribeThemselvesAndCompareByCaseAndPayload) {
    EXPECT_STREQ(LinkError::refused(Refusal::version).what(),
                 "The Mac and this app are different versions. Update both.");
    EXPECT_STREQ(LinkError::refused(Refusal::unknownDevice).what(),
                 "This phone is no longer paired with the Mac.");
    EXPECT_STREQ(LinkError::refused(Refusal::pairingClosed).what(),
                 "The pairing code is no longer valid. Show a new one on the Mac.");
    EXPECT_STREQ(LinkError::refused(Refusal::disabled).what(), "Phone access is turned off on the Mac.");
    EXPECT_STREQ(LinkError::failed("The disk is full.").what(), "The disk is full.");
    EXPECT_STREQ(LinkError::malformed().what(),
                 "The other side sent something this version does not understand.");
    EXPECT_STREQ(LinkError::untrusted().what(), "The other side could not prove who it is.");
    EXPECT_STREQ(LinkError::replayed().what(), "A message arrived out of order.");
    EXPECT_STREQ(LinkError::unreachable().what(), "Could not reach the Mac.");
    EXPECT_STREQ(LinkError::closed().what(), "The connection closed.");
    EXPECT_STREQ(LinkError::timeout().what(), "The Mac did not answer in time.");

    EXPECT_EQ(LinkError::failed("a"), LinkError::failed("a"));
    EXPECT_NE(LinkError::failed("a"), LinkError::failed("b"));
    EXPECT_NE(LinkError::refused(Refusal::version), LinkError::refused(Refusal::disabled));
    EXPECT_NE(LinkError::closed(), LinkError::timeout());
}

TEST(LinkBytes, RefusalsAreTheBytesOneToFour) {
    for (int raw = 0; raw < 256; ++raw) {
        auto refusal = refusalFromRaw(static_cast<std::uint8_t>(raw));
        EXPECT_EQ(refusal.has_value(), raw >= 1 && raw <= 4) << raw;
        if (refusal) {
            // This value travels as a byte in a refusal frame, so renumbering an enumerator would
            // change its meaning for the other side.
            EXPECT_EQ(static_cast<int>(*refusal), raw);
        }
    }
}

} // namespace
} // namespace fb
