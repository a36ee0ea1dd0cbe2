/*
 * Checks that records survive the trip to JSON and back in both date channels, and that bad input
 * fails with the expected error. The first tests pin down the written text, error paths, tolerated
 * members, payload enumerations, and the UUID and base64 forms. The reader tests then treat
 * parseJson followed by fromJson as the oracle: readJsonText may return nothing to decline a text,
 * but a value it does return must equal the oracle's. expectSameAsDOM makes that comparison in
 * both channels, and tables, generated decimals, sample records, random items and damaged text all
 * feed it.
 */
#include "SampleRecords.hpp"

#include "FBCore/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace fb {
namespace {

// The enumerator's spelling is its JSON text: darkGreen is written as "darkGreen", while
// "DarkGreen" and "Red" are refused. Renaming an enumerator therefore changes the format.
FB_ENUM(Colour, red, darkGreen)

struct Inner {
    std::int32_t count = 0;
    std::optional<std::string> label;
    bool operator==(const Inner&) const = default;
    FB_FIELDS(Inner, count, label)
};

// Members are declared out of alphabetical order, so the sorted keys expected in the round-trip
// test cannot come from declaration order.
struct Sample {
    UUID id;
    Colour colour = Colour::red;
    Date at;
    Bytes blob;
    double ratio = 0;
    std::vector<Inner> inners;
    std::map<std::string, std::int64_t> counts;
    std::optional<UUID> other;
    bool operator==(const Sample&) const = default;
    FB_FIELDS(Sample, id, colour, at, blob, ratio, inners, counts, other)
};

// The default of 7 differs from zero, so a test can tell a default that was kept from a value that
// was merely zeroed. Here limit is tolerant and name is not.
struct Lenient {
    std::int64_t limit = 7;
    std::string name;
    bool operator==(const Lenient&) const = default;
    FB_FIELDS(Lenient, limit, name)
    FB_TOLERANT(limit)
};

// Each alternative is written as an object with one key naming the case and the payload's fields
// beneath it: error{"x"} becomes {"error":{"_0":"x"}}. A case without fields still gets an empty
// object.
struct SampleOp {
    struct remote {
        bool operator==(const remote&) const = default;
        FB_FIELDS(remote)
    };
    struct error {
        std::string _0;
        bool operator==(const error&) const = default;
        FB_FIELDS(error, _0)
    };
    // delete is a C++ keyword and cannot name a struct, so the JSON key is given separately from
    // the type's name.
    struct erase {
        UUID task;
        bool operator==(const erase&) const = default;
        FB_FIELDS_NAMED(erase, "delete", task)
    };
    using Cases = std::variant<remote, error, erase>;
    Cases value;
    bool operator==(const SampleOp&) const = default;
};

// The id is parsed from lower case but expected in upper case when written. The quarter second is
// exact in binary, so dates can be compared with ==. The member other stays empty, which lets the
// expected text show that an empty optional is left out instead of written as null.
Sample sample() {
    Sample s;
    s.id = *UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d");
    s.colour = Colour::darkGreen;
    s.at = Date{700000000.25};
    s.blob = {0, 1, 2, 250};
    s.ratio = 0.1;
    s.inners = {Inner{3, "x"}, Inner{-4, std::nullopt}};
    s.counts = {{"b", 2}, {"a", 1}};
    return s;
}

TEST(Coding, RecordRoundTripsThroughBothChannelsWithSortedKeys) {
    Sample s = sample();
    std::string wire = toJsonText(s, DateChannel::wire);
    // The comparison is on exact text, so key order and number formatting count too. The blob can
    // be followed by hand: bytes 0, 1, 2 give "AAEC", and the single byte 250 leaves two
    // characters and two pads, "+g==".
    EXPECT_EQ(
        wire,
        R"({"at":700000000.25,"blob":"AAEC+g==","colour":"darkGreen","counts":{"a":1,"b":2},)"
        R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","inners":[{"count":3,"label":"x"},{"count":-4}],)"
        R"("ratio":0.1})");
    EXPECT_EQ(fromJsonText<Sample>(wire, DateChannel::wire), s);

    Json store = toJson(s, DateChannel::store);
    // The two channels hold the same date as different numbers. The wire keeps 700000000.25, while
    // the store adds 978307200 and multiplies by 1000, giving 1678307200250. Reading with the
    // other channel would yield a different date, so the channel must match on both sides.
    EXPECT_EQ(store["at"].get<double>(), (700000000.25 + 978307200) * 1000);
    EXPECT_EQ(fromJson<Sample>(store, DateChannel::store), s);
}

// Each change spoils one member, and the whole read must throw with the path of that member. The
// two overflow cases sit one past the limit: 2147483648 is 2^31 and 9223372036854775808 is 2^63.
// They must be reported, not wrapped to a negative number.
TEST(Coding, StrictReadingFailsWholeRecord) {
    Json base = toJson(sample(), DateChannel::wire);
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        const char* path;
    } cases[] = {
        {"missing member", [](Json& j) { j.erase("ratio"); }, "ratio"},
        {"null member", [](Json& j) { j["ratio"] = nullptr; }, "ratio"},
        {"wrong type", [](Json& j) { j["ratio"] = "1"; }, "ratio"},
        {"bool as number", [](Json& j) { j["inners"][0]["count"] = true; }, "inners.[0].count"},
        {"fraction as int", [](Json& j) { j["inners"][0]["count"] = 1.5; }, "inners.[0].count"},
        {"int32 overflow", [](Json& j) { j["inners"][0]["count"] = 2147483648LL; }, "inners.[0].count"},
        {"int64 overflow", [](Json& j) { j["counts"]["a"] = 9223372036854775808ULL; }, "counts.a"},
        {"enum case differs", [](Json& j) { j["colour"] = "DarkGreen"; }, "colour"},
        {"uuid without hyphens", [](Json& j) { j["id"] = "0A1B2C3D4E5F4A6B8C7D0E1F2A3B4C5D"; }, "id"},
        {"bad base64", [](Json& j) { j["blob"] = "AA=C"; }, "blob"},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps the damage from adding up; otherwise a later case could fail
        // at an earlier case's path.
        Json j = base;
        c.change(j);
        try {
            fromJson<Sample>(j, DateChannel::wire);
            ADD_FAILURE() << c.name;
        } catch (const DecodeError& e) {
            // Path segments are joined by dots, and an array index is a segment of its own in
            // brackets, hence "inners.[0].count". A map key appears as a plain segment, as in
            // "counts.a".
            EXPECT_EQ(e.path(), c.path) << c.name;
        }
    }
}

TEST(Coding, LenientReading) {
    Json j = toJson(sample(), DateChannel::wire);
    // Four departures that must not matter: lower-case hex in an id, a key the record doesn't
    // know, null for an optional, and 3.0 where an int32 is wanted. The last is accepted because
    // it is whole; 1.5 fails in the strict test.
    j["id"] = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
    j["unknown"] = 1;
    j["other"] = nullptr;
    j["inners"][0]["count"] = 3.0;
    EXPECT_EQ(fromJson<Sample>(j, DateChannel::wire), sample());

    // Tolerance covers absence and null, and both leave limit at 7. A value of the wrong type,
    // such as "9", still throws, and so does leaving out name, which isn't tolerant.
    EXPECT_EQ(fromJsonText<Lenient>(R"({"name":"n"})", DateChannel::wire), (Lenient{7, "n"}));
    EXPECT_EQ(fromJsonText<Lenient>(R"({"name":"n","limit":null})", DateChannel::wire), (Lenient{7, "n"}));
    EXPECT_THROW(fromJsonText<Lenient>(R"({"name":"n","limit":"9"})", DateChannel::wire), DecodeError);
    EXPECT_THROW(fromJsonText<Lenient>(R"({"limit":9})", DateChannel::wire), DecodeError);
}

// JSON has no number for infinity or NaN, so writing must throw. Infinity is tried in one channel
// and NaN in the other.
TEST(Coding, NonFiniteDoubleFailsTheWrite) {
    Sample s = sample();
    s.ratio = std::numeric_limits<double>::infinity();
    EXPECT_THROW(toJson(s, DateChannel::wire), EncodeError);
    s.ratio = std::nan("");
    EXPECT_THROW(toJson(s, DateChannel::store), EncodeError);
}

// A record of records, containers and an enumeration with payloads, each counted as one member.
struct Nested {
    Inner inner;
    std::vector<Inner> list;
    std::map<std::string, Inner> byName;
    std::optional<Approval> maybe;
    SampleOp op;
    FB_FIELDS(Nested, inner, list, byName, maybe, op)
};

// The member forgotten is missing from the field list on purpose, giving listsEveryMember a case
// it must answer with false. Adding it to the list would defeat the test.
struct MemberLeftOut {
    std::string kept;
    std::optional<Approval> forgotten;
    FB_FIELDS(MemberLeftOut, kept)
};

// The field list is complete here, yet the answer must still be false: the user-declared
// constructor makes the type a non-aggregate.
struct Constructed {
    std::string name;
    explicit Constructed(std::string name) : name(std::move(name)) {}
    FB_FIELDS(Constructed, name)
};

TEST(Coding, FieldListMustNameEveryDataMember) {
    struct Case {
        const char* name;
        bool listsEveryMember;
        bool expected;
    };
    const Case cases[] = {
        {"scalars, dates, bytes, containers and an optional", detail::listsEveryMember<Sample>(), true},
        {"records, containers of records, an optional record and an enumeration",
         detail::listsEveryMember<Nested>(), true},
        {"members with defaults, one read tolerantly", detail::listsEveryMember<Lenient>(), true},
        {"a case without payload", detail::listsEveryMember<SampleOp::remote>(), true},
        {"a case named apart", detail::listsEveryMember<SampleOp::erase>(), true},
        {"a member left out", detail::listsEveryMember<MemberLeftOut>(), false},
        {"a constructor, so no aggregate", detail::listsEveryMember<Constructed>(), false},
    };
    // The answers are compared at run time through a table, so a wrong one is reported with its
    // case name instead of stopping the build.
    for (const Case& c : cases)
        EXPECT_EQ(c.listsEveryMember, c.expected) << c.name;
}

// What counts is the number of known keys, which must be exactly one. {"remote":{"x":1},"other":2}
// passes, since other names no case and x is ignored inside the payload. {"other":{}} has no known
// key, and remote together with error has two, so both fail.
TEST(Coding, PayloadEnumerations) {
    auto id = UUID::random();
    struct Case {
        const char* text;
        std::optional<SampleOp> value; // nothing: fails with the key-count sentence
    } cases[] = {
        {R"({"remote":{}})", SampleOp{SampleOp::remote{}}},
        {R"({"remote":{"x":1},"other":2})", SampleOp{SampleOp::remote{}}},
        {R"({"error":{"_0":"Nope."}})", SampleOp{SampleOp::error{"Nope."}}},
        {R"({})", std::nullopt},
        {R"({"other":{}})", std::nullopt},
        {R"({"remote":{},"error":{"_0":"x"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(fromJsonText<SampleOp>(c.text, DateChannel::wire), *c.value) << c.text;
        } else {
            try {
                fromJsonText<SampleOp>(c.text, DateChannel::wire);
                ADD_FAILURE() << c.text;
            } catch (const DecodeError& e) {
                // The reason is compared, not just the exception type, so that a failure inside a
                // payload can't pass for a wrong key count.
                EXPECT_EQ(e.reason(), invalidKeyCount) << c.text;
            }
        }
    }
    // Even a case without fields needs an object as its payload; null and true are refused.
    EXPECT_THROW(fromJsonText<SampleOp>(R"({"remote":null})", DateChannel::wire), DecodeError);
    EXPECT_THROW(fromJsonText<SampleOp>(R"({"remote":true})", DateChannel::wire), DecodeError);
    EXPECT_EQ(toJsonText(SampleOp{SampleOp::error{"x"}}, DateChannel::wire), R"({"error":{"_0":"x"}})");
    EXPECT_EQ(toJsonText(SampleOp{SampleOp::remote{}}, DateChannel::wire), R"({"remote":{}})");
    SampleOp erase{SampleOp::erase{id}};
    EXPECT_EQ(toJsonText(erase, DateChannel::wire), R"({"delete":{"task":")" + id.string() + "\"}}");
    EXPECT_EQ(fromJson<SampleOp>(toJson(erase, DateChannel::wire), DateChannel::wire), erase);
}

TEST(Coding, EnumsAndText) {
    EXPECT_EQ(rawValue(Colour::darkGreen), "darkGreen");
    EXPECT_EQ(enumFromRaw<Colour>("red"), Colour::red);
    EXPECT_EQ(enumFromRaw<Colour>("Red"), std::nullopt);
    EXPECT_EQ(allCases<Colour>().size(), 2u);
    EXPECT_THROW(parseJson("{"), DecodeError);
    // The slash is written without a backslash. The lone byte FF isn't valid UTF-8, so it is
    // written as EF BF BD, the encoding of the replacement character U+FFFD, and the write doesn't
    // throw.
    EXPECT_EQ(jsonText(Json("a/b\xff")), "\"a/b\xEF\xBF\xBD\"");
}

TEST(Values, Base64AndUUID) {
    EXPECT_EQ(base64Encode({}), "");
    // Two bytes, 66 and 6F in hex, are 16 bits: the 6-bit groups 25, 38 and 60 (the last filled
    // with zeros) give Z, m and 8, and one pad completes the four characters.
    EXPECT_EQ(base64Encode({'f', 'o'}), "Zm8=");
    EXPECT_EQ(base64Decode("Zm8="), (Bytes{'f', 'o'}));
    EXPECT_EQ(base64Decode("Zg=="), (Bytes{'f'}));
    // In turn: a missing pad, a pad in the middle, a character outside the alphabet after a
    // full-looking group, and a pad at the front.
    for (auto bad : {"Zm8", "Z=8=", "Zm8!", "=m8A"})
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    auto id = UUID::random();
    EXPECT_EQ(UUID::parse(id.string()), id);
    EXPECT_NE(UUID::random(), id);
    EXPECT_EQ(UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d"),
              UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D"));
    EXPECT_EQ(UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D")->string(),
              "0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
    // Every position of a valid id spoilt in turn, and wrong shapes.
    const std::string good = "0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D";
    // Several of the characters are direct neighbours of the hex ranges: '/' and ':' enclose the
    // digits, '@' and 'G' enclose A to F, '`' and 'g' enclose a to f. An off-by-one in a range
    // check would let one of them through.
    for (std::size_t i = 0; i < good.size(); ++i)
        for (char bad : {'g', 'G', '-', ' ', '\0', '\x80', '/', ':', '@', '`'}) {
            std::string text = good;
            // At the four hyphen positions '-' is the correct character, so the text would still
            // be valid.
            if (text[i] == bad) continue;
            text[i] = bad;
            // The character is printed as a number because several of these, such as '\0' and
            // '\x80', don't print legibly.
            EXPECT_EQ(UUID::parse(text), std::nullopt) << i << " " << int(bad);
        }
    // The last shape has the right length of 36 and the right number of hyphens, but its final
    // hyphen comes one place late, so checking length and count alone would accept it.
    for (const std::string& bad :
         std::vector<std::string>{"", "0A1B2C3D4E5F4A6B8C7D0E1F2A3B4C5D", good + "0", good.substr(1),
                                  "0A1B2C3D-4E5F-4A6B-8C7D0-E1F2A3B4C5D"})
        EXPECT_EQ(UUID::parse(bad), std::nullopt) << bad;
}

// ---- reading text straight into values
// The reader against the DOM it stands in for: whatever it reads, the DOM reads to the same value; what
// it declines, the DOM reads or refuses with the error it always gave.

/// A record with a member of every kind the reader reads.
struct Probe {
    std::string text;
    std::int64_t count = 0;
    std::int32_t small = 0;
    double ratio = 0;
    bool flag = false;
    UUID id;
    Date at;
    Bytes data;
    ItemKind kind = ItemKind::user;
    std::optional<std::int32_t> code;
    std::vector<PlanStep> steps;
    std::map<std::string, std::int64_t> counts;
    std::string note;

    bool operator==(const Probe&) const = default;
    FB_FIELDS(Probe, text, count, small, ratio, flag, id, at, data, kind, code, steps, counts, note)
    FB_TOLERANT(note)
};

// The comparisons below rely on the reader supporting these two types. Adding a member of a kind
// it can't read stops the build here.
static_assert(detail::readsText<Probe>());
static_assert(detail::readsText<TimelineItem>());

/// A value, or the error's full text.
template <class T> using Outcome = std::variant<T, std::string>;

// Only DecodeError becomes a value to compare. Another exception type escapes and fails the
// calling test.
template <class T> Outcome<T> throughDOM(std::string_view text, DateChannel channel) {
    try {
        return fromJson<T>(parseJson(text), channel);
    } catch (const DecodeError& error) {
        return std::string(error.what());
    }
}

// Goes through fromJsonText, the entry point that must give a result even for texts readJsonText
// declines, so the error wording can be compared with throughDOM's.
template <class T> Outcome<T> throughText(std::string_view text, DateChannel channel) {
    try {
        return fromJsonText<T>(text, channel);
    } catch (const DecodeError& error) {
        return std::string(error.what());
    }
}

/// Equal values, and equal texts in both channels (a zero's sign shows only there).
template <class T> bool same(const Outcome<T>& a, const Outcome<T>& b) {
    // A value on one side and an error on the other already differ. Past this check both sides
    // hold the same alternative, so the std::get calls cannot throw.
    if (a.index() != b.index()) return false;
    if (a.index() == 1) return std::get<1>(a) == std::get<1>(b);
    for (DateChannel channel : {DateChannel::store, DateChannel::wire})
        if (toJsonText(std::get<0>(a), channel) != toJsonText(std::get<0>(b), channel)) return false;
    return std::get<0>(a) == std::get<0>(b);
}

template <class T> std::string describe(const Outcome<T>& outcome) {
    return outcome.index() == 1 ? "error " + std::get<1>(outcome)
                                : toJsonText(std::get<0>(outcome), DateChannel::store);
}

/// Checks the text in both channels; returns whether the reader read it itself (in the store channel).
template <class T> bool expectSameAsDOM(std::string_view text) {
    bool direct = false;
    for (DateChannel channel : {DateChannel::store, DateChannel::wire}) {
        auto dom = throughDOM<T>(text, channel);
        auto read = readJsonText<T>(text, channel);
        // An empty result is no failure here, since the reader may decline. Callers that demand a
        // direct read check the returned flag.
        if (read) {
            EXPECT_TRUE(same<T>(Outcome<T>(*read), dom))
                << describe<T>(Outcome<T>(*read)) << " read, the DOM gives " << describe<T>(dom);
        }
        // Checked for declined texts as well: fromJsonText must then end with the DOM's value or
        // with its exact error text.
        auto viaText = throughText<T>(text, channel);
        EXPECT_TRUE(same<T>(viaText, dom)) << describe<T>(viaText) << " != " << describe<T>(dom);
        if (channel == DateChannel::store) direct = read.has_value();
    }
    return direct;
}

/// The members of a readable probe as raw JSON, by name.
std::map<std::string, std::string> probeMembers() {
    // Strings carry their own quotes because the values are pasted in as raw JSON. Being a
    // std::map, the result is ordered by name, so at comes first and text last in the built
    // object.
    return {
        {"text", R"("plain")"},
        {"count", "42"},
        {"small", "-7"},
        {"ratio", "0.25"},
        {"flag", "true"},
        {"id", R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")"},
        {"at", "1700000000250.5"},
        {"data", R"("AQID")"},
        {"kind", R"("command")"},
        {"code", "3"},
        {"steps", R"([{"status":"completed","text":"a"},{"status":"pending","text":"b"}])"},
        {"counts", R"({"a":1,"b":2})"},
        {"note", R"("n")"},
    };
}

// Takes a list of pairs, not a map, so order and repeated names are kept. Neither names nor values
// are escaped or checked, which lets the tests build broken JSON.
std::string objectText(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
        // The length is 1 while the text holds just the opening brace, so the first member gets no
        // comma before it.
        if (text.size() > 1) text += ',';
        text += '"' + name + "\":" + value;
    }
    return text + "}";
}

// Builds the full object with one member changed: nothing drops it, a known name gets the new
// value, and an unknown name is appended at the end. An empty name with no value matches no member
// and yields the untouched object. The value is pasted as is, so "a","text":"b" given for text
// produces a repeated member.
std::string probeWith(const std::string& member, const std::optional<std::string>& value) {
    std::vector<std::pair<std::string, std::string>> members;
    for (auto [name, raw] : probeMembers()) {
        if (name == member) {
            if (!value) continue;
            raw = *value;
        }
        members.emplace_back(name, raw);
    }
    if (value && !probeMembers().count(member)) members.emplace_back(member, *value);
    return objectText(members);
}

TEST(CodingReader, ReadsWhatTheDOMReadsAndDeclinesTheRest) {
    // direct means the reader must return a value and declined that it must return nothing. With
    // either, used for the denormal and the underflow, both are allowed and just the agreement
    // with the DOM is checked.
    enum Way { direct, declined, either };
    struct Case {
        const char* name;
        std::string text;
        Way way;
    };
    const std::string full = probeWith("", std::nullopt);
    // One hundred arrays inside each other, which is well-formed JSON. The reader must decline
    // this depth even under a member it would otherwise skip.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::vector<Case> cases = {
        {"every member", full, direct},
        {"escapes", probeWith("text", R"("a\/b\"\\\b\f\n\r\t\u00e9\u00E9\u0000\ud83d\ude00")"), direct},
        {"raw UTF-8", probeWith("text", "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \x7f\""), direct},
        {"escaped key", probeWith("text", std::nullopt).replace(1, 0, R"("\u0074ext":"x",)"), direct},
        {"lone low surrogate", probeWith("text", R"("\udc00")"), declined},
        {"high surrogate alone", probeWith("text", R"("\ud800x")"), declined},
        {"high surrogate before a non-surrogate", probeWith("text", R"("\ud800\u0041")"), declined},
        {"bad escape", probeWith("text", R"("\x41")"), declined},
        {"short unicode escape", probeWith("text", R"("\u12")"), declined},
        {"raw control byte", probeWith("text", "\"a\x01\""), declined},
        {"stray continuation byte", probeWith("text", "\"a\x80\""), declined},
        {"overlong sequence", probeWith("text", "\"\xc0\xaf\""), declined},
        {"encoded surrogate", probeWith("text", "\"\xed\xa0\x80\""), declined},
        {"cut short sequence", probeWith("text", "\"\xe2\x82\""), declined},
        {"invalid UTF-8 beside an escape", probeWith("text", "\"\\n\xc3(\""), declined},
        {"invalid UTF-8 past a long ASCII run", probeWith("text", "\"" + std::string(21, 'a') + "\xc3(\""),
         declined},
        {"invalid UTF-8 past escapes and long runs",
         probeWith("text", "\"" + std::string(17, 'a') + "\\n" + std::string(33, 'b') + "\xff\""), declined},
        {"UTF-8 across a long run's blocks",
         probeWith("text", "\"" + std::string(15, 'a') + "\xe2\x80\x93\\t\xc3\xa9\""), direct},
        {"backslashes before quotes", probeWith("text", R"("a\\\"b\\\\\"c\\\\")"), direct},
        {"unterminated string", "{\"text\":\"abc", declined},
        {"integer for a double", probeWith("ratio", "3"), direct},
        {"negative zero integer", probeWith("ratio", "-0"), direct},
        {"negative zero", probeWith("ratio", "-0.0"), direct},
        {"exponent", probeWith("ratio", "1E+2"), direct},
        {"denormal", probeWith("ratio", "4.9406564584124654e-324"), either},
        {"underflow", probeWith("ratio", "1e-400"), either},
        {"overflow", probeWith("ratio", "1e400"), declined},
        {"huge integer for a double", probeWith("ratio", "123456789012345678901234567890"), direct},
        {"whole double for an integer", probeWith("count", "2.0"), direct},
        {"exponent for an integer", probeWith("count", "1e2"), direct},
        {"fraction for an integer", probeWith("count", "2.5"), declined},
        {"eighteen digits", probeWith("count", "-999999999999999999"), direct},
        {"nineteen digits", probeWith("count", "1000000000000000000"), direct},
        {"largest integer", probeWith("count", "9223372036854775807"), direct},
        {"above the largest integer", probeWith("count", "9223372036854775808"), declined},
        {"smallest integer", probeWith("count", "-9223372036854775808"), direct},
        {"below the smallest integer as a double", probeWith("count", "-9223372036854775809"), direct},
        {"above 64 bits", probeWith("count", "18446744073709551616"), declined},
        {"smallest 32-bit integer", probeWith("small", "-2147483648"), direct},
        {"above 32 bits", probeWith("small", "2147483648"), declined},
        {"leading zero", probeWith("count", "01"), declined},
        {"plus sign", probeWith("count", "+1"), declined},
        {"bare fraction", probeWith("ratio", ".5"), declined},
        {"dot without digits", probeWith("ratio", "1."), declined},
        {"exponent without digits", probeWith("ratio", "1e"), declined},
        {"number for a bool", probeWith("flag", "1"), declined},
        {"not a UUID", probeWith("id", R"("nope")"), declined},
        {"not base64", probeWith("data", R"("@@")"), declined},
        {"unknown enum value", probeWith("kind", R"("nope")"), declined},
        {"string for a number", probeWith("count", R"("1")"), declined},
        {"object for an array", probeWith("steps", "{}"), declined},
        {"null for a required member", probeWith("text", "null"), declined},
        {"null for a tolerant member", probeWith("note", "null"), direct},
        {"null for an optional", probeWith("code", "null"), direct},
        {"missing optional", probeWith("code", std::nullopt), direct},
        {"missing tolerant member", probeWith("note", std::nullopt), direct},
        {"missing required member", probeWith("count", std::nullopt), declined},
        {"missing member of an element", probeWith("steps", R"([{"text":"a"}])"), declined},
        {"empty array", probeWith("steps", "[]"), direct},
        {"empty map", probeWith("counts", "{}"), direct},
        {"unknown member", probeWith("extra", R"({"x":[1,{"y":null,"z":[true,false,"\u0041"]}],"w":-1.5e3})"),
         direct},
        {"unknown member that does not parse", probeWith("extra", "1e400"), declined},
        {"unknown member with ill-formed text", probeWith("extra", "\"\xff\""), declined},
        {"unknown member nested deep", probeWith("extra", deep), declined},
        {"repeated member", probeWith("text", R"("a","text":"b")"), declined},
        {"repeated unknown member", probeWith("extra", R"(1,"extra":2)"), direct},
        {"repeated map key", probeWith("counts", R"({"a":1,"a":2})"), declined},
        {"escaped map key", probeWith("counts", R"({"\u00e9\/":1})"), direct},
        {"whitespace everywhere",
         " \n{ \"text\" :\t\"x\" , \"count\":1,\"small\":2,\"ratio\":3,\"flag\":false,"
         "\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"at\":0,\"data\":\"\","
         "\"kind\":\"user\",\"steps\":[ ],\"counts\":{ } }\r\n",
         direct},
        {"trailing text", full + "x", declined},
        {"trailing comma", full.substr(0, full.size() - 1) + ",}", declined},
        {"byte order mark", "\xef\xbb\xbf" + full, declined},
        {"an array", "[]", declined},
        {"empty text", "", declined},
        {"truncated", full.substr(0, 40), declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison with the DOM runs for every row, whatever its expected way, so a wrong
        // value is caught even where either is allowed.
        bool read = expectSameAsDOM<Probe>(c.text);
        if (c.way != either) {
            EXPECT_EQ(read, c.way == direct) << c.text;
        }
    }
}

TEST(CodingReader, DecimalsReadToTheDOMsDouble) {
    // Short decimals are divided out directly, longer ones parsed: both must give the DOM's double.
    std::mt19937_64 random(53);
    // With leading set, the first digit is drawn from 1 to 9, because JSON allows no leading zero
    // in a longer whole part.
    auto digits = [&](std::size_t count, bool leading) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += static_cast<char>('0' + (i == 0 && leading ? 1 + random() % 9 : random() % 10));
        return text;
    };
    // Picked near the limits of exact arithmetic. 9007199254740992 is 2^53, and the next integer
    // has no double of its own. 900719925474099.3 has that same next integer as its digits once
    // the point is removed. The two tiny values have 22 and 23 decimal places, and 10^22 is the
    // largest power of ten a double holds exactly.
    std::vector<std::string> numbers = {"9007199254740992.0",       "9007199254740993.0",
                                        "900719925474099.3",        "0.1",
                                        "0.30000000000000004",      "1700000000125.0",
                                        "0.0000000000000000000001", "0.00000000000000000000001",
                                        "123456789012345678.9",     "-0.5"};
    for (int n = 0; n < 20000; ++n) {
        // The whole part has 0 to 19 digits, with 0 standing for a plain "0", and there are 1 to
        // 24 decimal places, so both short and long decimals occur.
        std::size_t whole = random() % 20, places = 1 + random() % 24;
        std::string text = (random() % 2 ? "-" : "") + (whole == 0 ? "0" : digits(whole, true)) + "." +
                           digits(places, false);
        numbers.push_back(text);
    }
    for (const std::string& text : numbers) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(expectSameAsDOM<Probe>(probeWith("ratio", text)));
        // Stops at the first mismatch; one fault in number reading could otherwise print thousands
        // of failures.
        if (HasFailure()) return;
    }
}

TEST(CodingReader, ReadsRealRecordsItself) {
    using namespace samples;
    SyncReply reply = fullReply();
    for (DateChannel channel : {DateChannel::store, DateChannel::wire})
        for (const TimelineItem& item : reply.timeline->items) {
            std::string text = toJsonText(item, channel);
            // Text that toJsonText wrote must be read directly in the channel it was written for.
            // The next call then checks the value in both channels, and its flag isn't needed.
            EXPECT_TRUE(readJsonText<TimelineItem>(text, channel)) << text;
            expectSameAsDOM<TimelineItem>(text);
        }
}

/// A random text of up to `length` bytes drawn mostly from ASCII, with escapes and bytes of every UTF-8
/// range.
std::string randomText(std::mt19937_64& random, std::size_t length) {
    static const std::string pieces[] = {"a",
                                         "Z",
                                         " ",
                                         "/",
                                         "\"",
                                         "\\",
                                         "\n",
                                         "\x01",
                                         "\x7f",
                                         "\x80",
                                         "\xbf",
                                         "\xc3\xa9",
                                         "\xc3",
                                         "\xe2\x80\x93",
                                         "\xed\xa0\x80",
                                         "\xf0\x9f\x98\x80",
                                         "\xf4\x90\x80\x80",
                                         "\xff"};
    std::string text;
    // The limit counts pieces, and a piece has up to four bytes, so a length of 40 can give 160
    // bytes. Neighbouring pieces may also combine: a lone C3 followed by 80 forms a valid
    // character.
    std::size_t n = random() % (length + 1);
    for (std::size_t i = 0; i < n; ++i)
        text += pieces[random() % std::size(pieces)];
    return text;
}

TimelineItem randomItem(std::mt19937_64& random) {
    // The texts may hold ill-formed UTF-8 at this point, which is replaced when the item is
    // written. Dividing by 1024, a power of two, keeps the date exact in binary.
    auto item = TimelineItem::make(UUID::random(), static_cast<std::int64_t>(random() % 5),
                                   allCases<ItemKind>()[random() % allCases<ItemKind>().size()],
                                   allCases<ItemStatus>()[random() % allCases<ItemStatus>().size()],
                                   randomText(random, 40), randomText(random, 40), randomText(random, 8),
                                   Date{static_cast<double>(random() % 2'000'000'000) / 1024.0});
    // The shift clears the top bit, so the 64-bit value fits a non-negative int64.
    item.seq = static_cast<std::int64_t>(random() >> 1);
    item.version = static_cast<std::int64_t>(random() % 1'000'000);
    // The cast keeps the low 32 bits, so negative exit codes occur as well; half of the items have
    // none.
    if (random() % 2) item.exitCode = static_cast<std::int32_t>(random());
    if (random() % 2) item.durationMs = static_cast<std::int64_t>(random());
    for (std::size_t n = random() % 3; n > 0; --n)
        item.files.push_back({randomText(random, 12), FileChangeKind::erase});
    for (std::size_t n = random() % 3; n > 0; --n)
        item.plan.push_back({randomText(random, 12), PlanStep::Status::inProgress});
    return item;
}

TEST(CodingReader, RandomItemsAreReadItselfAsTheDOMReadsThem) {
    // Ill-formed text is replaced when written; the reader reads the replacement as the DOM does.
    std::mt19937_64 random(20250611);
    for (int n = 0; n < 2000; ++n) {
        TimelineItem item = randomItem(random);
        for (DateChannel channel : {DateChannel::store, DateChannel::wire}) {
            std::string text = toJsonText(item, channel);
            auto read = readJsonText<TimelineItem>(text, channel);
            auto dom = throughDOM<TimelineItem>(text, channel);
            // An assertion that ends the test, because the next line dereferences the result and
            // would be undefined on an empty one.
            ASSERT_TRUE(read) << text;
            ASSERT_TRUE(same<TimelineItem>(Outcome<TimelineItem>(*read), dom)) << text;
        }
    }
}

TEST(CodingReader, DamagedItemsGiveTheDOMsValueOrError) {
    // Bytes changed, inserted, removed and cut from real items' text.
    static const std::string bytes[] = {"\"",   "\\",   "{",    "}",    "[",    "]",    ",",    ":",
                                        "u",    "0",    "9",    "-",    ".",    "e",    "null", " ",
                                        "\x01", "\x80", "\xc3", "\xed", "\xf4", "\xff", "\\u",  "1e999"};
    std::mt19937_64 random(7);
    int direct = 0;
    const int rounds = 20000;
    for (int n = 0; n < rounds; ++n) {
        std::string text =
            toJsonText(randomItem(random), random() % 2 ? DateChannel::store : DateChannel::wire);
        for (std::size_t edits = 1 + random() % 3; edits > 0; --edits) {
            // Drawn again for each edit because the length changes. The added 1 allows the
            // position at the very end and avoids a remainder by zero once a cut has emptied the
            // text. The string calls below accept a position equal to the size but throw beyond
            // it.
            std::size_t at = random() % (text.size() + 1);
            const std::string& piece = bytes[random() % std::size(bytes)];
            switch (random() % 4) {
            case 0:
                text.insert(at, piece);
                break;
            case 1:
                // At the very end there is no byte to replace, so this appends the piece.
                text.replace(at, 1, piece);
                break;
            case 2:
                // Removes one to four bytes, or fewer near the end, since erase stops at the end
                // of the string. This can split a multi-byte character or an escape.
                text.erase(at, 1 + random() % 4);
                break;
            default:
                // The position is at most the current size, so this cuts the tail and doesn't pad.
                text.resize(at);
            }
        }
        SCOPED_TRACE(text);
        // Adds 1 when the reader read the damaged text itself in the store channel. The total
        // guards against a run in which it declined everything and its own values were never
        // compared.
        direct += expectSameAsDOM<TimelineItem>(text);
        if (HasFailure()) return;
    }
    // Some damage leaves a text the reader reads itself (a changed letter inside a string).
    EXPECT_GT(direct, 0);
}

} // namespace
} // namespace fb
