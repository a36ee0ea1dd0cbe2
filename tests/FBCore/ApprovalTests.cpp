/*
 * Checks the life of an approval request: how it is made, how it travels through JSON, what makes
 * two of them equal and when it may still be answered. Every test starts from the same sample and
 * changes a copy of it, so each expectation rests on the fixed creation time, epoch and attempt
 * below.
 */
#include "FBCore/Approval.hpp"

#include <gtest/gtest.h>

namespace fb {
namespace {

// The half second makes the round trips below fail if a date channel drops fractions; .5 is exact
// in binary, so equality is fair.
const Date created{700000000.5};
const UUID epoch = *UUID::parse("A0A0A0A0-B1B1-4C2C-8D3D-E4E4E4E4E4E4");

// The files are deliberately out of alphabetical order, and the request expires 900 seconds after
// its creation.
Approval sampleApproval() {
    return Approval::make(ApprovalKind::fileChange, "", "/wt", "tidy up", {"b.txt", "a.txt"}, "--- a\n+++ b",
                          created.adding(900), 2, epoch, created);
}

TEST(Approval, InitialiserMakesAPendingRequestWithAFreshId) {
    Approval a = sampleApproval();
    EXPECT_EQ(a.state, ApprovalState::pending);
    EXPECT_EQ(a.decidedAt, std::nullopt);
    EXPECT_EQ(a.createdAt, created);
    EXPECT_EQ(a.expiresAt, created.adding(900));
    EXPECT_EQ(a.attempt, 2);
    EXPECT_EQ(a.epoch, epoch);
    EXPECT_EQ(a.files, (std::vector<std::string>{"b.txt", "a.txt"}));
    // Each call draws a new id, so two samples are never equal; tests that compare must copy one
    // sample instead of calling this twice.
    EXPECT_NE(sampleApproval().id, a.id);
}

TEST(Approval, JsonRoundTripsAndLeavesOutDecidedAtWhilePending) {
    Approval a = sampleApproval();
    Json j = toJson(a, DateChannel::wire);
    EXPECT_FALSE(j.contains("decidedAt"));
    // The count catches a member that is added or lost without being named in this test.
    EXPECT_EQ(j.size(), 12u);
    EXPECT_EQ(j["kind"], "fileChange");
    EXPECT_EQ(j["state"], "pending");
    EXPECT_EQ(fromJson<Approval>(j, DateChannel::wire), a);

    a.state = ApprovalState::approved;
    a.decidedAt = created.adding(30);
    EXPECT_EQ(fromJson<Approval>(toJson(a, DateChannel::store), DateChannel::store), a);
}

TEST(Approval, DecodingIsStrict) {
    Json base = toJson(sampleApproval(), DateChannel::wire);
    // An explicit null for the optional time must read the same as leaving the member out.
    Json nullDecided = base;
    nullDecided["decidedAt"] = nullptr;
    EXPECT_EQ(fromJson<Approval>(nullDecided, DateChannel::wire),
              fromJson<Approval>(base, DateChannel::wire));

    struct Case {
        const char* key;
        Json value; // null: the member is removed
    } cases[] = {
        {"attempt", nullptr},   {"epoch", nullptr},      {"files", nullptr},
        {"kind", "FileChange"}, {"kind", "file_change"}, {"state", "Pending"},
        {"state", "cancelled"}, {"attempt", "2"},        {"files", Json::array({1})},
    };
    for (const auto& c : cases) {
        // Each case starts again from the valid object, so a single wrong member is what makes
        // decoding throw.
        Json j = base;
        if (c.value.is_null())
            j.erase(c.key);
        else
            j[c.key] = c.value;
        EXPECT_THROW(fromJson<Approval>(j, DateChannel::wire), DecodeError) << c.key << " " << c.value;
    }
}

TEST(Approval, EqualityCoversDecisionTimeAndFileOrder) {
    Approval a = sampleApproval();
    Approval decided = a;
    // The state stays pending on both sides, which proves that the time alone makes them differ.
    decided.decidedAt = created;
    EXPECT_NE(a, decided);
    Approval reordered = a;
    std::swap(reordered.files[0], reordered.files[1]);
    EXPECT_NE(a, reordered);
}

TEST(Approval, OpenOnlyWhilePendingInTheSameEpochAndAttemptBeforeExpiry) {
    // Differs from the sample's epoch in its last digit only, so a partial comparison would not
    // pass.
    const UUID otherEpoch = *UUID::parse("A0A0A0A0-B1B1-4C2C-8D3D-E4E4E4E4E4E5");
    // The epoch, attempt and time are the current ones handed to isOpen; the sample holds attempt
    // 2. Expiry is exclusive: at 899.999 seconds it is open, at exactly 900 it is closed. The
    // epoch, attempt and state rows ask at the creation time, so expiry cannot be what closes
    // them.
    struct Case {
        const char* name;
        ApprovalState state;
        UUID epoch;
        std::int64_t attempt;
        Date at;
        bool open;
    } cases[] = {
        {"pending and current", ApprovalState::pending, epoch, 2, created.adding(899.999), true},
        {"expires exactly now", ApprovalState::pending, epoch, 2, created.adding(900), false},
        {"past expiry", ApprovalState::pending, epoch, 2, created.adding(901), false},
        {"earlier start of the engine", ApprovalState::pending, otherEpoch, 2, created, false},
        {"earlier attempt", ApprovalState::pending, epoch, 3, created, false},
        {"already approved", ApprovalState::approved, epoch, 2, created, false},
        {"invalidated", ApprovalState::invalidated, epoch, 2, created, false},
    };
    for (const auto& c : cases) {
        Approval a = sampleApproval();
        a.state = c.state;
        EXPECT_EQ(a.isOpen(c.epoch, c.attempt, c.at), c.open) << c.name;
    }
}

} // namespace
} // namespace fb
