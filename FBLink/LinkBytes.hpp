#pragma once
// The byte primitives of every link format: big-endian fields of a u32 byte count and the bytes, the
// unpadded base64url text of the pairing link, and upper-case hexadecimal.

#include "FBCore/Values.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fb {

/// Appends fields to one growing buffer; single bytes and fixed-width numbers go through the helpers.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes start) : data(std::move(start)) {}

    /// The byte count as u32 big-endian, then the bytes.
    void field(const Bytes& bytes);
    void field(std::string_view bytes);
    /// The UTF-8 bytes of a string as a field, without terminator.
    void text(std::string_view text) { field(text); }

    void byte(std::uint8_t value) { data.push_back(value); }
    void u16(std::uint16_t value);
    void u64(std::uint64_t value);
    void raw(const Bytes& bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
    void raw(std::string_view bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }

    Bytes data;
};

/// Reads fields from the start of its own copy of the bytes. Every shortfall throws
/// LinkError::malformed; a reader that has thrown is not used again.
class ByteReader {
public:
    explicit ByteReader(Bytes bytes) : data(std::move(bytes)) {}

    /// The next `count` bytes; a negative count or one beyond the end throws and leaves `offset`.
    Bytes take(std::int64_t count);
    std::uint8_t byte();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    /// A text field of at most `max` bytes of valid UTF-8; a longer length fails before its bytes.
    std::string text(std::int64_t max);
    /// A field of at most `max` bytes; a longer length fails before its bytes.
    Bytes field(std::uint32_t max);
    /// Throws unless every byte has been read.
    void finish() const;

    Bytes data;
    std::int64_t offset = 0;

private:
    std::uint64_t number(int width);
};

/// Unpadded base64url: standard base64 with "-" and "_" for "+" and "/", without "=".
std::string base64URL(const Bytes& bytes);
/// The bytes of unpadded base64url text; none for any character outside the alphabet.
std::optional<Bytes> bytesFromBase64URL(std::string_view text);

/// Every byte as two upper-case hexadecimal digits, without separator.
std::string hex(const Bytes& bytes);

/// Whether the bytes are well-formed UTF-8.
bool isUTF8(std::string_view bytes);

} // namespace fb
