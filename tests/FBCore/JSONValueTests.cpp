/*
 * Tests a JSON value that can be parsed, built in code, read through accessors, compared, hashed
 * and encoded. Parsing and encoding are checked as a pair, since encoded text must parse back to
 * an equal value. Reads of the wrong kind give none, so lookups can be chained without checks in
 * between. Equality treats canonically equivalent Unicode strings as the same, and hashing and key
 * lookup have to follow it.
 */
#include "FBCore/JSONValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace fb {
namespace {

using Array = JSONValue::Array;

TEST(JSONValue, RoundTripsFromATable) {
    struct Case {
        const char* input;
        const char* encoded;
    };
    // Numbers are doubles, so `1.0` is written as 1 and negative zero as 0. Whole numbers keep
    // plain digits up to 9007199254740991 (2^53 - 1); the next one already takes the exponent
    // form.
    const Case cases[] = {
        {R"({"a": [1, 2.5, "x", null, true]})", R"({"a":[1,2.5,"x",null,true]})"},
        {R"({ "b" : {}, "a" : [] })", R"({"a":[],"b":{}})"},
        {"1.0", "1"},
        {"-0", "0"},
        {"-0.0", "0"},
        {"9007199254740991", "9007199254740991"},
        {"9007199254740992", "9.007199254740992e+15"},
        {"1e300", "1e+300"},
        {"0.1", "0.1"},
        {R"("a/b")", R"("a/b")"},
        {R"("tab\tquote\" é 😀")", R"("tab\tquote\" é 😀")"},
        {R"([false, {"z": {"y": [null]}}])", R"([false,{"z":{"y":[null]}}])"},
    };
    for (const auto& c : cases) {
        JSONValue value = JSONValue::parse(c.input);
        EXPECT_EQ(value.encoded(), c.encoded) << c.input;
        EXPECT_EQ(JSONValue::parse(value.encoded()), value) << c.input;
    }
}

TEST(JSONValue, ParsesIntoTheSixCases) {
    JSONValue value = JSONValue::parse(R"({"a": [1, 2.5, "x", null, true]})");
    EXPECT_EQ(value, JSONValue::makeObject({{"a", JSONValue::makeArray({1, 2.5, "x", nullptr, true})}}));
    EXPECT_EQ(value["a"][1].number(), 2.5);
    EXPECT_TRUE(value["a"][3].isNull());
    EXPECT_EQ(value["a"][4].boolean(), true);
}

TEST(JSONValue, MalformedTextThrows) {
    // The last input is well-formed apart from its byte 0xFF, which cannot occur in UTF-8.
    for (const char* input : {"", "{", "[1,]", "nul", "\"\xFF\""})
        EXPECT_THROW(JSONValue::parse(input), DecodeError);
}

TEST(JSONValue, ObjectsEncodeWithSortedKeysAndLaterDuplicatesWin) {
    // Keys are sorted on encoding, and of the two `a` entries the later one stays.
    auto value = JSONValue::makeObject({{"b", 1}, {"a", "first"}, {"a", "second"}});
    EXPECT_EQ(value.encoded(), R"({"a":"second","b":1})");
}

TEST(JSONValue, NumberThatIsNotFiniteCannotBeEncoded) {
    JSONValue value = JSONValue::makeArray({std::numeric_limits<double>::infinity()});
    EXPECT_THROW(value.encoded(), EncodeError);
    // text() gives an empty string where encoded() throws.
    EXPECT_EQ(value.text(), "");
    EXPECT_THROW(JSONValue(std::nan("")).encoded(), EncodeError);
}

TEST(JSONValue, IntegerAccessor) {
    struct Case {
        JSONValue value;
        std::optional<std::int64_t> expected;
    };
    // Only whole numbers of magnitude below 9e15 count: 8999999999999998 passes and 9e15 itself
    // does not. Strings and booleans are not converted.
    const Case cases[] = {
        {42.0, 42},
        {42.5, std::nullopt},
        {9e15, std::nullopt},
        {-9e15, std::nullopt},
        {8999999999999998.0, 8999999999999998},
        {-3, -3},
        {"42", std::nullopt},
        {true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.integer(), c.expected) << c.value.text();
}

TEST(JSONValue, SubscriptsGiveNoneOutsideTheirCase) {
    JSONValue array = JSONValue::makeArray({"a", "b"});
    EXPECT_FALSE(array[-1]);
    EXPECT_FALSE(array[2]);
    EXPECT_EQ(array[1].string(), "b");
    EXPECT_FALSE(array["a"]);
    JSONValue object = JSONValue::makeObject({{"k", JSONValue::makeObject({{"n", 3}})}});
    EXPECT_EQ(object["k"]["n"].integer(), 3);
    // The first lookup finds nothing, and the second passes that on instead of failing.
    EXPECT_FALSE(object["missing"]["n"]);
    EXPECT_FALSE(object[0]);
    EXPECT_FALSE(object["k"].string());
    // A missing member is none, which differs from a member that is present and null.
    EXPECT_FALSE(object["missing"].isNull());
}

TEST(JSONValue, TextOfEachCase) {
    // A string gives its bare characters; quotes and escapes appear only when it is encoded.
    EXPECT_EQ(JSONValue("say \"hi\"").text(), "say \"hi\"");
    EXPECT_EQ(JSONValue(7).text(), "7");
    EXPECT_EQ(JSONValue(true).text(), "true");
    EXPECT_EQ(JSONValue().text(), "null");
    // An empty optional becomes null, not an empty string.
    EXPECT_EQ(JSONValue(std::optional<std::string>()).text(), "null");
    EXPECT_EQ(JSONValue::makeObject({{"a", JSONValue::makeArray({1})}}).text(), R"({"a":[1]})");
}

TEST(JSONValue, EqualityAndHashing) {
    // The same visible letter in two byte sequences, composed and decomposed.
    const std::string precomposed = "\xC3\xA9"; // é
    const std::string decomposed = "e\xCC\x81"; // e + combining acute
    struct Case {
        JSONValue a, b;
        bool equal;
    };
    const Case cases[] = {
        {JSONValue::parse("1"), JSONValue::parse("1.0"), true},
        {true, 1, false},
        {0.0, -0.0, true},
        {precomposed, decomposed, true},
        {JSONValue::makeObject({{precomposed, 1}}), JSONValue::makeObject({{decomposed, 1}}), true},
        {JSONValue::parse(R"({"a":1,"b":[2]})"), JSONValue::parse(R"({"b":[2],"a":1})"), true},
        {JSONValue::makeArray({1, 2}), JSONValue::makeArray({2, 1}), false},
        {JSONValue::makeObject({{"a", 1}}), JSONValue::makeObject({{"a", 1}, {"b", 2}}), false},
        {nullptr, JSONValue::makeArray({}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.text() << " vs " << c.b.text();
        // Equal values must hash alike or unordered containers would lose them. Unequal ones may
        // collide, so nothing is asked of them.
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.a.text();
        }
    }
    JSONValue notANumber(std::nan(""));
    EXPECT_FALSE(notANumber == notANumber);
    // The key was stored decomposed and is looked up composed.
    EXPECT_EQ(JSONValue::makeObject({{decomposed, 5}})[precomposed].integer(), 5);
    std::unordered_set<JSONValue> set{JSONValue(precomposed), JSONValue(decomposed), JSONValue(1)};
    // The two spellings count as one element and the number 1 is the other.
    EXPECT_EQ(set.size(), 2u);
}

struct Holder {
    std::string name;
    // The payload is written in place as JSON, not as a string that holds JSON.
    JSONValue payload;
    bool operator==(const Holder&) const = default;
    FB_FIELDS(Holder, name, payload)
};

TEST(JSONValue, TravelsInsideARecord) {
    Holder holder{"x", JSONValue::makeObject({{"list", JSONValue::makeArray({1, "two"})}})};
    std::string text = toJsonText(holder, DateChannel::wire);
    EXPECT_EQ(text, R"({"name":"x","payload":{"list":[1,"two"]}})");
    EXPECT_EQ(fromJsonText<Holder>(text, DateChannel::wire), holder);
}

} // namespace
} // namespace fb
