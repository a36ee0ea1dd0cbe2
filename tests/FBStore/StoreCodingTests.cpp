/*
 * Pins down the exact text the store writes for its records, and the hashes taken from that text.
 * Records are encoded and compared with literal JSON or with the text made through the DOM, and
 * hashes are compared with fixed values. A change in key order, escaping or number form would
 * alter the text and with it the hashes.
 */
#include "../FBCore/SampleRecords.hpp"

#include "FBStore/Fingerprint.hpp"
#include "FBStore/Store.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

struct Note {
    std::string path;
    Date at;
    std::int64_t count = 0;
    std::optional<std::string> label;
    bool operator==(const Note&) const = default;
    FB_FIELDS(Note, path, at, count, label)
};

TEST(StoreCoding, SortedCompactKeysEscapedSolidusAndMilliseconds) {
    // The quarter second becomes 1700000000250.0 milliseconds. The path is declared first but
    // written last, since keys are sorted, and the empty label is left out altogether.
    Note note{"src/a b\"/c", Date::fromUnixSeconds(1'700'000'000.25), 3, std::nullopt};
    std::string text = Store::json(note);
    EXPECT_EQ(text, R"({"at":1700000000250.0,"count":3,"path":"src\/a b\"\/c"})");
    EXPECT_EQ(Store::decode<Note>(text), note);
}

TEST(StoreCoding, StoredTextOfRealRecordsIsTheirDOMText) {
    using namespace samples;
    // Compares the store's own encoding with the route through a DOM value, so the two cannot
    // drift apart for these records.
    auto expectSame = [](const auto& value) {
        EXPECT_EQ(Store::json(value), storeText(jsonText(toJson(value, DateChannel::store))));
    };
    SyncReply reply = fullReply();
    for (const TaskRecord& task : reply.tasks)
        expectSame(task);
    for (const TimelineItem& item : reply.timeline->items)
        expectSame(item);
    for (const Project& project : reply.projects)
        expectSame(project);
    expectSame(reply.groups.front());
    expectSame(reply.settings);
    expectSame(Receipt{UUID::random(), true, "", UUID::random()});
    expectSame(PairedDevice{"d/1", "Phone", "iPhone", "iOS 18", {1, 2, 3}, at, std::nullopt, true});
    expectSame(std::map<std::string, UsageLimit>{{"claude", *reply.host.agents[1].limit}});
}

TEST(StoreCoding, DecodeFailureIsTheCodersError) {
    // Well-formed JSON that lacks required fields fails with the same error type as text that is
    // not JSON.
    EXPECT_THROW(Store::decode<Note>(R"({"path":"x"})"), DecodeError);
    EXPECT_THROW(Store::decode<Note>("not json"), DecodeError);
}

TEST(StoreCoding, HashIsFnv1aOfStoreJsonWithoutLeadingZeros) {
    // The hash covers the JSON text, quotes included. This one has 15 digits instead of 16.
    EXPECT_EQ(Store::hash(std::string("k150")), "7cafc2b2bfa4f12"); // a leading zero dropped
    EXPECT_EQ(Store::hash(std::map<std::string, std::string>{{"b", "1"}, {"a", "x/y"}}), "4ca0bc831b0d16e5");
    EXPECT_THROW(Store::hash(std::numeric_limits<double>::infinity()), EncodeError);
}

TEST(StoreCoding, FingerprintFeedsBytesInOrder) {
    Fingerprint empty;
    // This is the standard 64-bit FNV-1a starting value.
    EXPECT_EQ(empty.state, 0xcbf29ce484222325ull);
    Fingerprint whole, parts;
    whole.add("ab");
    parts.add("a");
    parts.add("b");
    // Neither a separator nor a length is mixed in, so how the bytes are split between calls
    // leaves no trace.
    EXPECT_EQ(whole.state, parts.state);
    Fingerprint a;
    a.add("a");
    EXPECT_EQ(a.state, 0xaf63dc4c8601ec8cull);
}

} // namespace
} // namespace fb
