#pragma once
// Reads JSON text straight into values, without building its DOM first.
//
// The reader takes only what nlohmann's parser takes and reads it to the same values. It declines
// (throws JsonReader::Declined) at anything else: bad syntax, ill-formed UTF-8, a number out of range,
// a form the value does not take, a missing or repeated member. The caller then goes through the DOM,
// which gives the same value or the same error it always gave.
//
// Its UTF-8 checks serve the writer too.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace fb {

/// A JSON number as nlohmann's parser keeps it: a negative integer, a non-negative integer, or a
/// double for a number with a fraction or an exponent, or an integer out of 64-bit range.
using JsonNumber = std::variant<std::int64_t, std::uint64_t, double>;

namespace detail {
/// Whether the text is well-formed UTF-8: no stray, overlong or surrogate sequence, nothing above
/// U+10FFFF, nothing cut short.
bool wellFormed(std::string_view text);
} // namespace detail

class JsonReader {
public:
    struct Declined {};

    explicit JsonReader(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}

    /// Consumes a `null` when one comes next.
    bool null() {
        space();
        return p < end && *p == 'n' && literal("null");
    }
    bool boolean();
    JsonNumber number();
    /// The string's content; valid until the next string is read.
    std::string_view string() { return stringIn(scratch); }
    /// Reads a string into `out`.
    void string(std::string& out) {
        std::string_view text = stringIn(out);
        if (text.data() != out.data()) out.assign(text);
    }

    /// Reads an object: `member(key)` is called for each member and reads or skips its value.
    /// `expected()` names the key most likely next (or is empty); written plainly, it is taken as it stands.
    template <class Member, class Expected> void object(Member&& member, Expected&& expected) {
        open('{');
        if (closes('}')) return;
        do {
            std::string_view key = keyNamed(expected());
            expect(':');
            member(key);
        } while (next('}'));
    }
    template <class Member> void object(Member&& member) {
        object(member, [] { return std::string_view(); });
    }

    /// Reads an array: `element()` is called for each element and reads it.
    template <class Element> void array(Element&& element) {
        open('[');
        if (closes(']')) return;
        do {
            element();
        } while (next(']'));
    }

    /// Reads past any value.
    void skip();
    /// Declines unless only whitespace is left.
    void finish();

    [[noreturn]] static void decline() { throw Declined{}; }

private:
    void space() {
        // Written text has no space between tokens: one comparison usually settles it.
        while (p < end && static_cast<unsigned char>(*p) <= ' ' &&
               (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    void expect(char c) {
        space();
        if (p == end || *p != c) decline();
        ++p;
    }
    void open(char c) {
        expect(c);
        if (++depth > maxDepth) decline();
    }
    bool closes(char c) {
        space();
        if (p == end || *p != c) return false;
        ++p;
        --depth;
        return true;
    }
    /// After a member or element: true when a comma follows, false at the closing bracket.
    bool next(char close) {
        space();
        if (p == end) decline();
        if (*p == ',') {
            ++p;
            return true;
        }
        if (*p != close) decline();
        ++p;
        --depth;
        return false;
    }
    /// The string's content: a view of the text, or of `buffer` where escapes had to be undone.
    std::string_view stringIn(std::string& buffer);
    /// A member's key: `expected` itself when the text holds exactly it between quotes (a name needs no
    /// escape), else the string as read.
    std::string_view keyNamed(std::string_view expected) {
        space();
        std::size_t size = expected.size();
        if (size != 0 && static_cast<std::size_t>(end - p) > size + 1 && p[0] == '"' && p[size + 1] == '"') {
            // Names are short: a loop beats a call.
            std::size_t same = 0;
            while (same < size && p[same + 1] == expected[same])
                ++same;
            if (same == size) {
                p += size + 2;
                return expected;
            }
        }
        return string();
    }
    bool literal(std::string_view word);

    /// Deeper text goes to the DOM, whose parser keeps its own stack.
    static constexpr int maxDepth = 64;

    const char* p;
    const char* end;
    int depth = 0;
    std::string scratch;
};

} // namespace fb
