// The text writer against nlohmann's dump() of the same value's DOM, which it replaces: every string,
// number and record must come out byte for byte the same in both date channels.

#include "SampleRecords.hpp"

#include "FBCore/JSONValue.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fb {
namespace {

// The two date forms that the comparisons in this file go through.
constexpr DateChannel channels[] = {DateChannel::store, DateChannel::wire};

// Writes one value by both routes, straight to text and through its DOM, and compares the bytes in
// each channel. The value is taken by reference and built once by the caller, so records with
// random ids still compare with themselves. A mismatch does not stop the test; callers that loop
// over cases add a trace to tell which value failed.
template <class T> void expectSameText(const T& value) {
    for (DateChannel channel : channels)
        EXPECT_EQ(toJsonText(value, channel), jsonText(toJson(value, channel)));
}

// ---- strings

TEST(JsonWriter, StringsAsNlohmannWritesThem) {
    // Well-formed text comes first, then the ways UTF-8 can be broken: stray continuations,
    // overlong forms, surrogates, values too large and sequences cut short. The string with a nul
    // gives its length, 12, because the plain constructor would stop at the nul. Literals are
    // split before `A` and `B` since a hex escape takes in each hex digit that follows, so `\x82A`
    // would be read as one escape. The last case puts its broken byte behind 3000 good ones.
    const std::vector<std::string> cases = {
        "",
        "plain ASCII text",
        "quote \" backslash \\ solidus / delete \x7f",
        "line\nbreak\rtab\tback\bfeed\f",
        std::string("nul \0 inside", 12),
        "caf\xc3\xa9 \xe2\x80\x93 \xe8\xa1\xa8\xe7\xa4\xba \xf0\x9f\x98\x80",
        "\xef\xbb\xbf byte order mark, U+FFFF \xef\xbf\xbf, U+10FFFF \xf4\x8f\xbf\xbf",
        "stray continuation \x80 here",
        "overlong \xc0\xaf and \xe0\x80\xaf and \xf0\x80\x80\xaf",
        "surrogate \xed\xa0\x80 half",
        "above U+10FFFF \xf4\x90\x80\x80 and \xf5\x80\x80\x80",
        "cut short at the end \xe2\x82",
        "cut short before ASCII \xe2\x82"
        "A and \xf0\x9f\x98"
        "B",
        "\xff\xfe invalid lead bytes",
        std::string(3000, 'x') + "\xc3" + std::string(10, 'y'),
    };
    for (const std::string& text : cases) {
        // Printed with escapes, as the raw bytes could garble the message.
        SCOPED_TRACE(testing::PrintToString(text));
        expectSameText(text);
    }
}

TEST(JsonWriter, EveryShortSequenceOfBoundaryBytes) {
    // Every string of up to three bytes drawn from the bytes at the edges of UTF-8's ranges and of the
    // escapes: each well-formed, ill-formed and cut-short pattern.
    const unsigned char bytes[] = {0x00, 0x08, 0x1f, 0x20, '"',  '\\', 'A',  0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                   0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5};
    std::vector<std::string> texts{""};
    // Each round adds each of the 24 bytes to each string of the round before: 24 strings, then
    // 576, then 13,824.
    for (int length = 0; length < 3; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts)
            for (unsigned char byte : bytes)
                longer.push_back(text + static_cast<char>(byte));
        for (const std::string& text : longer) {
            std::string writer = toJsonText(text, DateChannel::wire);
            std::string dom = jsonText(Json(text));
            // Compared by hand so that the first mismatch ends the test; one mistake in the writer
            // could otherwise fail thousands of times.
            if (writer != dom) {
                ADD_FAILURE() << testing::PrintToString(text) << ": " << writer << " != " << dom;
                return;
            }
        }
        // Only the longest strings are carried on, as the shorter ones have been compared already.
        texts = std::move(longer);
    }
}

// ---- numbers

TEST(JsonWriter, NumbersAsNlohmannWritesThem) {
    // Values where digits or notation are easy to get wrong: both zeros, large and small powers of
    // ten, subnormals such as 5e-324, the limits of double and whole numbers around 2^53
    // (9007199254740992), above which not each integer has a double of its own.
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.1,
                              0.5,
                              1e-7,
                              1e-5,
                              1e-4,
                              123.456,
                              1e15,
                              1e16,
                              1e17,
                              1e21,
                              1e22,
                              5e-324,
                              DBL_MIN,
                              DBL_MAX,
                              -DBL_MAX,
                              700000000.25,
                              1700000000250.0,
                              3.0e-310,
                              9007199254740993.0,
                              0.30000000000000004,
                              0.1 + 0.2,
                              -1e-7,
                              999999999999999.9,
                              9999999999999998.0,
                              123456789012345680000.0,
                              1e100,
                              -1e-100,
                              2.2250738585072009e-308,
                              4.9406564584124654e-324,
                              9007199254740991.0,
                              9007199254740992.0,
                              9007199254740994.0,
                              -9007199254740992.0,
                              18014398509481984.0};
    for (double value : doubles) {
        SCOPED_TRACE(value);
        expectSameText(value);
    }
    // The seed is fixed, so a failure comes back on the next run with the same values.
    std::mt19937_64 random(20240611);
    for (int n = 0; n < 20000; ++n) {
        std::uint64_t bits = random();
        double value;
        // Random bits read as a double spread over the whole range of exponents, which drawing
        // from an interval would not do. Copying the bytes is the defined way to reinterpret them.
        std::memcpy(&value, &bits, sizeof value);
        // About one pattern in 2048 has its exponent bits all set and is an infinity or NaN. These
        // have no JSON number, and their refusal is tested further down.
        if (!std::isfinite(value)) continue;
        std::string writer = toJsonText(value, DateChannel::wire);
        std::string dom = jsonText(Json(value));
        if (writer != dom) {
            ADD_FAILURE() << dom << " written as " << writer;
            return;
        }
    }
    const std::int64_t integers[] = {
        0, -1, 1, 42, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t value : integers)
        expectSameText(value);
    // The smallest 32-bit integer, written as a difference because 2147483648 does not fit an int.
    expectSameText(std::int32_t{-2147483647 - 1});
}

TEST(JsonWriter, DatesAsNlohmannWritesThem) {
    // Times to the microsecond in both channels. nlohmann's digits are not always the shortest that
    // read back (std::to_chars writes other digits for about one in 1,600 of the wire form's).
    std::mt19937_64 random(20250611);
    // At about one odd case in 1,600, this many dates should hold some sixty in the wire form,
    // enough to expose a writer that always picks the shortest digits.
    for (int n = 0; n < 100000; ++n) {
        // Whole seconds from 1.6e9 up to just under 2.0e9, plus a fraction in millionths: times
        // between 2020 and 2033.
        Date date = Date::fromUnixSeconds(1.6e9 + static_cast<double>(random() % 400'000'000) +
                                          static_cast<double>(random() % 1'000'000) / 1e6);
        for (DateChannel channel : channels) {
            std::string writer = toJsonText(date, channel);
            std::string dom = jsonText(toJson(date, channel));
            if (writer != dom) {
                ADD_FAILURE() << dom << " written as " << writer;
                return;
            }
        }
    }
}

TEST(JsonWriter, NumbersThatAreNotFiniteAreRefused) {
    // nlohmann's dump() writes null for such numbers, so there is no text to match here; the
    // writer must throw, for a date that holds one as well.
    for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_THROW(toJsonText(value, DateChannel::wire), EncodeError);
        EXPECT_THROW(toJsonText(Date{value}, DateChannel::store), EncodeError);
    }
}

// ---- records

TEST(JsonWriter, RecordsAsTheirDOMWritesThem) {
    using namespace samples;
    // Built once and shared: the sync request borrows its epoch and first task id, and a timeline
    // case below uses its items, so the sample needs at least one task and a timeline.
    SyncReply reply = fullReply();
    Request sync{Request::sync{SyncCursor{reply.epoch, 5, reply.tasks[0].id, 4}}};
    NewTask newTask{UUID::random(), "", "do it", AgentKind::codex, "", std::nullopt, {}, "", 2.5};
    // The records differ in type, so each comparison is wrapped in a function that takes nothing.
    // Those that capture by reference are safe to keep in the list because they run before
    // `reply`, `sync` and `newTask` go out of scope.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"full task", [] { expectSameText(fullTask()); }},
        {"new task", [] { expectSameText(TaskRecord()); }},
        {"items of every kind", [] { expectSameText(itemsOfEveryKind(UUID::random())); }},
        {"settings", [] { expectSameText(settings()); }},
        {"default settings", [] { expectSameText(HostSettings()); }},
        {"host info", [] { expectSameText(hostInfo()); }},
        {"group", [] { expectSameText(group(UUID::random())); }},
        {"full sync reply", [&] { expectSameText(reply); }},
        {"empty sync reply", [] { expectSameText(SyncReply()); }},
        {"sync response", [&] { expectSameText(Response{Response::sync{reply}}); }},
        {"timeline response", [&] { expectSameText(Response{Response::timeline{reply.timeline->items}}); }},
        {"error response", [] { expectSameText(Response{Response::error{"No such task."}}); }},
        {"sync request", [&] { expectSameText(sync); }},
        {"create command",
         [&] {
             // Three levels deep, request, command and operation, so the nesting of one tagged
             // value in another is compared too.
             expectSameText(
                 Request{Request::command{Command{UUID::random(), {CommandOp::createTask{newTask}}}}});
         }},
        {"delete command",
         [] {
             expectSameText(Command{UUID::random(), {CommandOp::deleteTask{UUID::random(), true, false}}});
         }},
        {"settings command", [] { expectSameText(CommandOp{CommandOp::updateSettings{settings()}}); }},
        {"command without payload", [] { expectSameText(CommandOp{CommandOp::stopAll{}}); }},
        {"receipt",
         [] {
             // The last member is absent, and the writer must treat that just as the DOM does.
             expectSameText(Receipt{UUID::random(), false, "Refused.", std::nullopt});
         }},
        {"limits map",
         [] {
             // A map keyed by strings, whose names are data and not a record's listed fields.
             expectSameText(std::map<std::string, UsageLimit>{{"codex", UsageLimit{}}});
         }},
        {"optional absent", [] { expectSameText(std::optional<Date>()); }},
        {"dynamic value",
         [] { expectSameText(JSONValue::fromJson(Json::parse(R"({"b":[1,2.5,null],"a":"x"})"))); }},
        {"task state", [] { expectSameText(TaskState(TaskState::waitingApproval)); }},
    };
    for (const auto& [name, check] : cases) {
        // The comparisons all fail at the same line in expectSameText, so the name is what tells
        // the cases apart.
        SCOPED_TRACE(name);
        check();
    }
}

} // namespace
} // namespace fb
