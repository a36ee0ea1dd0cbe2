/*
 * Checks the record of a verification run and the summary of a result, mostly through their JSON
 * forms. A sample run is built, encoded, changed in one key and decoded, which shows which keys
 * are required, optional or given a default. Bad input must raise DecodeError.
 */
#include "FBCore/Verification.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

const Date checkedAt{700000000.75};

Verification sampleVerification() {
    return Verification::make("make check", "c0ffee", "/data/logs/X-1.log", checkedAt);
}

// The comparison of base and head decides alone, and it is case-sensitive: the first row is empty
// although its counts are 3, 10 and 2.
TEST(Verification, ResultIsEmptyExactlyWhenBaseEqualsHead) {
    struct Case {
        ResultInfo result;
        bool empty;
    } cases[] = {
        {{"abc", "abc", 3, 10, 2}, true},
        {{"abc", "abd", 0, 0, 0}, false},
        {{"abc", "ABC", 0, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result.isEmpty(), c.empty) << c.result.head;
}

TEST(Verification, ResultJsonRequiresEveryMember) {
    // The last two counts are 1 so that the 0 read below can only come from the default for a
    // missing key.
    ResultInfo r{"abc", "def", 2, 30, 4, 1, 1};
    Json j = toJson(r, DateChannel::store);
    EXPECT_EQ(j, (Json{{"base", "abc"},
                       {"head", "def"},
                       {"files", 2},
                       {"additions", 30},
                       {"deletions", 4},
                       {"modes", 1},
                       {"uncounted", 1}}));
    EXPECT_EQ(fromJson<ResultInfo>(j, DateChannel::store), r);
    // A result stored before changes of mode, or files git could not count, were counted reads with none.
    for (auto key : {"modes", "uncounted"}) {
        Json earlier = j;
        earlier.erase(key);
        ResultInfo read = fromJson<ResultInfo>(earlier, DateChannel::store);
        // The key is a C string, so it is turned into a std::string to compare the characters and
        // not the pointers.
        EXPECT_EQ(std::string(key) == "modes" ? read.modes : read.uncounted, 0) << key;
    }
    for (auto key : {"base", "head", "files", "additions", "deletions"}) {
        Json missing = j;
        missing.erase(key);
        EXPECT_THROW(fromJson<ResultInfo>(missing, DateChannel::store), DecodeError) << key;
    }
}

TEST(Verification, NewRunIsRunningWithEmptyTail) {
    Verification v = sampleVerification();
    EXPECT_EQ(v.startedAt, checkedAt);
    Json j = toJson(v, DateChannel::wire);
    EXPECT_FALSE(j.contains("exitCode"));
    EXPECT_FALSE(j.contains("finishedAt"));
    EXPECT_EQ(j["state"], "running");
    EXPECT_EQ(j["tail"], "");
    // The six keys are the four values given to make plus state and tail. An exit code and an end
    // time appear only once they are set.
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(fromJson<Verification>(j, DateChannel::wire), v);

    // Fills every field left unset so far, with a negative exit code and a tail holding a line
    // feed and non-ASCII text, so that both channels carry a complete record.
    v.state = VerificationState::timedOut;
    v.exitCode = -1;
    v.finishedAt = checkedAt.adding(60);
    v.tail = "…\nok";
    for (auto channel : {DateChannel::store, DateChannel::wire})
        EXPECT_EQ(fromJson<Verification>(toJson(v, channel), channel), v);
}

TEST(Verification, DecodingChecksStateAndExitCode) {
    Json base = toJson(sampleVerification(), DateChannel::wire);
    struct Case {
        const char* key;
        Json value;
        bool decodes;
    } cases[] = {
        {"state", "timedOut", true}, {"state", "timed_out", false}, {"state", "TimedOut", false},
        {"state", "Passed", false},  {"exitCode", -1, true},        {"exitCode", 4294967296LL, false},
        {"exitCode", nullptr, true}, {"finishedAt", nullptr, true}, {"tail", nullptr, false},
        {"candidate", 5, false},
    };
    for (const auto& c : cases) {
        Json j = base;
        // Assigning adds the key when the base lacks it, as with exitCode and finishedAt. Those
        // two may be null, but tail may not. 4294967296 is 2 to the 32nd: cut to 32 bits it would
        // read as exit code 0, so it has to be refused.
        j[c.key] = c.value;
        if (c.decodes)
            EXPECT_NO_THROW(fromJson<Verification>(j, DateChannel::wire)) << c.key << " " << c.value;
        else
            EXPECT_THROW(fromJson<Verification>(j, DateChannel::wire), DecodeError)
                << c.key << " " << c.value;
    }
}

TEST(Verification, EqualityCoversTail) {
    Verification a = sampleVerification(), b = sampleVerification();
    b.tail = "x";
    EXPECT_NE(a, b);
}

} // namespace
} // namespace fb
