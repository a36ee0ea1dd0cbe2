#include "FBCore/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace fb {
namespace {

FB_ENUM(Colour, red, darkGreen)

struct Inner {
    std::int32_t count = 0;
    std::optional<std::string> label;
    bool operator==(const Inner&) const = default;
    FB_FIELDS(Inner, count, label)
};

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

struct Lenient {
    std::int64_t limit = 7;
    std::string name;
    bool operator==(const Lenient&) const = default;
    FB_FIELDS(Lenient, limit, name)
    FB_TOLERANT(limit)
};

struct Op {
    struct remote {
        bool operator==(const remote&) const = default;
        FB_FIELDS(remote)
    };
    struct error {
        std::string _0;
        bool operator==(const error&) const = default;
        FB_FIELDS(error, _0)
    };
    struct erase {
        UUID task;
        bool operator==(const erase&) const = default;
        FB_FIELDS_NAMED(erase, "delete", task)
    };
    using Cases = std::variant<remote, error, erase>;
    Cases value;
    bool operator==(const Op&) const = default;
};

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
    EXPECT_EQ(wire, R"({"at":700000000.25,"blob":"AAEC+g==","colour":"darkGreen","counts":{"a":1,"b":2},)"
                    R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","inners":[{"count":3,"label":"x"},{"count":-4}],)"
                    R"("ratio":0.1})");
    EXPECT_EQ(fromJsonText<Sample>(wire, DateChannel::wire), s);

    Json store = toJson(s, DateChannel::store);
    EXPECT_EQ(store["at"].get<double>(), (700000000.25 + 978307200) * 1000);
    EXPECT_EQ(fromJson<Sample>(store, DateChannel::store), s);
}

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
        Json j = base;
        c.change(j);
        try {
            fromJson<Sample>(j, DateChannel::wire);
            ADD_FAILURE() << c.name;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.path(), c.path) << c.name;
        }
    }
}

TEST(Coding, LenientReading) {
    Json j = toJson(sample(), DateChannel::wire);
    j["id"] = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
    j["unknown"] = 1;
    j["other"] = nullptr;
    j["inners"][0]["count"] = 3.0;
    EXPECT_EQ(fromJson<Sample>(j, DateChannel::wire), sample());

    EXPECT_EQ(fromJsonText<Lenient>(R"({"name":"n"})", DateChannel::wire), (Lenient{7, "n"}));
    EXPECT_EQ(fromJsonText<Lenient>(R"({"name":"n","limit":null})", DateChannel::wire), (Lenient{7, "n"}));
    EXPECT_THROW(fromJsonText<Lenient>(R"({"name":"n","limit":"9"})", DateChannel::wire), DecodeError);
    EXPECT_THROW(fromJsonText<Lenient>(R"({"limit":9})", DateChannel::wire), DecodeError);
}

TEST(Coding, NonFiniteDoubleFailsTheWrite) {
    Sample s = sample();
    s.ratio = std::numeric_limits<double>::infinity();
    EXPECT_THROW(toJson(s, DateChannel::wire), EncodeError);
    s.ratio = std::nan("");
    EXPECT_THROW(toJson(s, DateChannel::store), EncodeError);
}

TEST(Coding, PayloadEnumerations) {
    auto id = UUID::random();
    struct Case {
        const char* text;
        std::optional<Op> value; // nothing: fails with the key-count sentence
    } cases[] = {
        {R"({"remote":{}})", Op{Op::remote{}}},
        {R"({"remote":{"x":1},"other":2})", Op{Op::remote{}}},
        {R"({"error":{"_0":"Nope."}})", Op{Op::error{"Nope."}}},
        {R"({})", std::nullopt},
        {R"({"other":{}})", std::nullopt},
        {R"({"remote":{},"error":{"_0":"x"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(fromJsonText<Op>(c.text, DateChannel::wire), *c.value) << c.text;
        } else {
            try {
                fromJsonText<Op>(c.text, DateChannel::wire);
                ADD_FAILURE() << c.text;
            } catch (const DecodeError& e) {
                EXPECT_EQ(e.reason(), invalidKeyCount) << c.text;
            }
        }
    }
    EXPECT_THROW(fromJsonText<Op>(R"({"remote":null})", DateChannel::wire), DecodeError);
    EXPECT_THROW(fromJsonText<Op>(R"({"remote":true})", DateChannel::wire), DecodeError);
    EXPECT_EQ(toJsonText(Op{Op::error{"x"}}, DateChannel::wire), R"({"error":{"_0":"x"}})");
    EXPECT_EQ(toJsonText(Op{Op::remote{}}, DateChannel::wire), R"({"remote":{}})");
    Op erase{Op::erase{id}};
    EXPECT_EQ(toJsonText(erase, DateChannel::wire), R"({"delete":{"task":")" + id.string() + "\"}}");
    EXPECT_EQ(fromJson<Op>(toJson(erase, DateChannel::wire), DateChannel::wire), erase);
}

TEST(Coding, EnumsAndText) {
    EXPECT_EQ(rawValue(Colour::darkGreen), "darkGreen");
    EXPECT_EQ(enumFromRaw<Colour>("red"), Colour::red);
    EXPECT_EQ(enumFromRaw<Colour>("Red"), std::nullopt);
    EXPECT_EQ(allCases<Colour>().size(), 2u);
    EXPECT_THROW(parseJson("{"), DecodeError);
    EXPECT_EQ(jsonText(Json("a/b\xff")), "\"a/b\xEF\xBF\xBD\"");
}

TEST(Values, Base64AndUUID) {
    EXPECT_EQ(base64Encode({}), "");
    EXPECT_EQ(base64Encode({'f', 'o'}), "Zm8=");
    EXPECT_EQ(base64Decode("Zm8="), (Bytes{'f', 'o'}));
    EXPECT_EQ(base64Decode("Zg=="), (Bytes{'f'}));
    for (auto bad : {"Zm8", "Z=8=", "Zm8!", "=m8A"}) EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    auto id = UUID::random();
    EXPECT_EQ(UUID::parse(id.string()), id);
    EXPECT_NE(UUID::random(), id);
}

} // namespace
} // namespace fb
