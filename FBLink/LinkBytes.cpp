/*
 * Writes and reads the byte layout of link messages and turns bytes into text forms and back.
 * ByteWriter appends to data; ByteReader moves offset forward through take, which its number, text
 * and field methods go through, so one bounds check covers them. A caller reads the fields in the
 * order they were written and calls finish last.
 */
#include "LinkBytes.hpp"

#include "LinkError.hpp"

#include <unicode/utf8.h>

#include <algorithm>

namespace fb {

void ByteWriter::field(const Bytes& bytes) {
    field(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ByteWriter::field(std::string_view bytes) {
    auto count = static_cast<std::uint32_t>(bytes.size());
    // The highest byte goes first: a count of 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<std::uint8_t>(count >> shift));
    raw(bytes);
}

void ByteWriter::u16(std::uint16_t value) {
    data.push_back(static_cast<std::uint8_t>(value >> 8));
    data.push_back(static_cast<std::uint8_t>(value));
}

void ByteWriter::u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        data.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes ByteReader::take(std::int64_t count) {
    // Comparing with the bytes left avoids a sum that could overflow: with 10 bytes and offset 8,
    // a count of 3 exceeds 2 and throws before offset moves.
    if (count < 0 || count > static_cast<std::int64_t>(data.size()) - offset) throw LinkError::malformed();
    auto begin = data.begin() + offset;
    offset += count;
    return Bytes(begin, begin + count);
}

std::uint64_t ByteReader::number(int width) {
    std::uint64_t value = 0;
    // The first byte ends up highest: 1 then 2 gives 1 * 256 + 2 = 258, and eight bytes fill the
    // value.
    for (std::uint8_t b : take(width))
        value = (value << 8) | b;
    return value;
}

std::uint8_t ByteReader::byte() {
    return static_cast<std::uint8_t>(number(1));
}

std::uint16_t ByteReader::u16() {
    return static_cast<std::uint16_t>(number(2));
}

std::uint32_t ByteReader::u32() {
    return static_cast<std::uint32_t>(number(4));
}

std::uint64_t ByteReader::u64() {
    return number(8);
}

std::string ByteReader::text(std::int64_t max) {
    std::uint32_t length = u32();
    if (static_cast<std::int64_t>(length) > max) throw LinkError::malformed();
    Bytes bytes = take(length);
    std::string text(bytes.begin(), bytes.end());
    if (!isUTF8(text)) throw LinkError::malformed();
    return text;
}

Bytes ByteReader::field(std::uint32_t max) {
    std::uint32_t length = u32();
    if (length > max) throw LinkError::malformed();
    return take(length);
}

void ByteReader::finish() const {
    if (offset != static_cast<std::int64_t>(data.size())) throw LinkError::malformed();
}

std::string base64URL(const Bytes& bytes) {
    std::string text = base64Encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

std::optional<Bytes> bytesFromBase64URL(std::string_view text) {
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    // Restores the padding that base64URL took off: 6 characters get two "=" to reach 8.
    while (standard.size() % 4 != 0)
        standard += '=';
    return base64Decode(standard);
}

std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

bool isUTF8(std::string_view bytes) {
    auto length = static_cast<std::int32_t>(bytes.size());
    // U8_NEXT is given 32-bit indices here, so a size that does not survive the narrowing is
    // turned down.
    if (static_cast<std::size_t>(length) != bytes.size()) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // Moves i past one character and sets c negative for an ill-formed sequence.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

} // namespace fb
