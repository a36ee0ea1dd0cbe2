/*
 * Makes and converts the basic values: random and textual UUIDs, the current Date, and base64 for
 * Bytes. The two parsers check the shape of the text before they decode it and answer nothing when
 * it is malformed, while UUID::random throws when OpenSSL has no randomness to give. No state is
 * kept between calls.
 */
#include "Values.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace fb {

UUID UUID::random() {
    UUID id;
    if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1)
        throw std::runtime_error("No random bytes are available.");
    // Keeps the low four bits and forces the high four to 0100, so 0xB7 becomes 0x47.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40); // version 4
    // Forces the top two bits to 10, so 0xFF becomes 0xBF.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // Each character's hex value, or 16 where it is not a hex digit.
    static constexpr auto nibbles = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(16);
        for (int c = 0; c < 10; ++c)
            table['0' + c] = static_cast<std::uint8_t>(c);
        for (int c = 0; c < 6; ++c) {
            table['a' + c] = static_cast<std::uint8_t>(10 + c);
            table['A' + c] = static_cast<std::uint8_t>(10 + c);
        }
        return table;
    }();
    // The length is tested first, so the fixed positions read here and in the loop are in range.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Where each byte's two digits start.
    static constexpr std::uint8_t at[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    UUID id;
    unsigned bad = 0;
    for (std::size_t byte = 0; byte < 16; ++byte) {
        unsigned hi = nibbles[static_cast<unsigned char>(text[at[byte]])];
        unsigned lo = nibbles[static_cast<unsigned char>(text[at[byte] + 1])];
        bad |= hi | lo;
        id.bytes[byte] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // Real digits are at most 15, so bit 16 survives the ORs only if some character was not
    // hexadecimal.
    if (bad & 16) return std::nullopt;
    return id;
}

std::string UUID::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

Date Date::now() {
    using namespace std::chrono;
    auto since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(since1970);
}

std::string base64Encode(const Bytes& bytes) {
    // Four characters per started group of three bytes: 4 bytes give 8. The NUL that
    // EVP_EncodeBlock adds falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock skips surrounding white space by itself, so this strict check must come
    // first.
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '/' || c == '='))
            return std::nullopt;
    // Padding may only close the text: "xx==" or "xxx=".
    auto firstPad = text.find('=');
    // "QQ==" has its first pad at 2 and passes; "Q===" has it at 1, and 1 + 2 < 4 rejects it.
    if (firstPad != std::string_view::npos &&
        (firstPad + 2 < text.size() || text.find_first_not_of('=', firstPad) != std::string_view::npos))
        return std::nullopt;
    Bytes out(3 * text.size() / 4);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes; drop them.
    std::size_t padding = 0;
    // For "QQ==" n is 3 and padding is 2, which leaves one byte.
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

} // namespace fb
