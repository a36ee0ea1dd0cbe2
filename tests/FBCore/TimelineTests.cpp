/*
 * Checks how timeline items, their parts and the live state are built, compared, hashed and
 * carried through JSON. Two builders supply the samples: a finished command with its optional
 * numbers set, and a file change with files and plan steps but no optional numbers. The JSON tests
 * encode a sample, alter the JSON where needed and decode it again through the same date channel.
 */
#include "FBCore/Timeline.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace fb {
namespace {

// The fraction is an eighth of a second, which is exact in binary and a whole 125 milliseconds, so
// round trips can be compared with plain equality.
const Date itemAt{700000000.125};
const UUID timelineTask = *UUID::parse("11111111-2222-4333-8444-555555555555");

TimelineItem finishedCommand() {
    auto item = TimelineItem::make(timelineTask, 1, ItemKind::command, ItemStatus::ok, "make", "built",
                                   "call-7", itemAt);
    item.seq = 12;
    item.version = 40;
    item.exitCode = 0;
    item.durationMs = 1530;
    return item;
}

TimelineItem fileChange() {
    auto item =
        TimelineItem::make(timelineTask, 2, ItemKind::fileChange, ItemStatus::ok, "3", "diff", "", itemAt);
    item.files = {
        {"a.txt", FileChangeKind::add}, {"b.txt", FileChangeKind::erase}, {"c", FileChangeKind::update}};
    item.plan = {{"Read", PlanStep::Status::completed}, {"Write", PlanStep::Status::inProgress}};
    return item;
}

TEST(Timeline, NewItemIsUnstored) {
    auto item =
        TimelineItem::make(timelineTask, 3, ItemKind::user, ItemStatus::info, "Hello", "", "", itemAt);
    EXPECT_EQ(item.seq, 0);
    EXPECT_EQ(item.id(), 0);
    EXPECT_EQ(item.version, 0);
    EXPECT_EQ(item.at, itemAt);
    EXPECT_EQ(item.attempt, 3);
    EXPECT_EQ(item.exitCode, std::nullopt);
    EXPECT_EQ(item.durationMs, std::nullopt);
    EXPECT_TRUE(item.files.empty());
    EXPECT_TRUE(item.plan.empty());
    // The id follows seq: it is 0 while the item is unstored and 12 once seq is 12.
    EXPECT_EQ(finishedCommand().id(), 12);
}

TEST(Timeline, ItemJsonRoundTripsWithRawValues) {
    TimelineItem item = fileChange();
    Json j = toJson(item, DateChannel::wire);
    EXPECT_EQ(j["kind"], "fileChange");
    // The enumerator is erase, since delete is a C++ keyword, but its JSON value is "delete"; the
    // strict decoding below therefore refuses "erase".
    EXPECT_EQ(j["files"][1], (Json{{"change", "delete"}, {"path", "b.txt"}}));
    EXPECT_EQ(j["plan"][1]["status"], "inProgress");
    EXPECT_EQ(j["nativeID"], "");
    for (auto channel : {DateChannel::store, DateChannel::wire}) {
        EXPECT_EQ(fromJson<TimelineItem>(toJson(item, channel), channel), item);
        EXPECT_EQ(fromJson<TimelineItem>(toJson(finishedCommand(), channel), channel), finishedCommand());
    }
}

TEST(Timeline, ExitCodeAndDurationAreOptional) {
    TimelineItem item = fileChange();
    Json j = toJson(item, DateChannel::wire);
    EXPECT_FALSE(j.contains("exitCode"));
    EXPECT_FALSE(j.contains("durationMs"));
    // Each optional number adds a key only when it is set, so a finished command has 14 keys. An
    // explicit null reads like an absent key and is left out when the item is written again.
    EXPECT_EQ(j.size(), 12u);
    j["exitCode"] = nullptr;
    j["durationMs"] = nullptr;
    TimelineItem decoded = fromJson<TimelineItem>(j, DateChannel::wire);
    EXPECT_EQ(decoded, item);
    EXPECT_FALSE(toJson(decoded, DateChannel::wire).contains("exitCode"));
}

TEST(Timeline, ItemDecodingIsStrict) {
    Json base = toJson(fileChange(), DateChannel::wire);
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    } cases[] = {
        {"no files", [](Json& j) { j.erase("files"); }},
        {"no plan", [](Json& j) { j.erase("plan"); }},
        {"no nativeID", [](Json& j) { j.erase("nativeID"); }},
        {"null detail", [](Json& j) { j["detail"] = nullptr; }},
        {"capitalised kind", [](Json& j) { j["kind"] = "FileChange"; }},
        {"snake-case kind", [](Json& j) { j["kind"] = "file_change"; }},
        {"unknown status", [](Json& j) { j["status"] = "done"; }},
        {"snake-case step", [](Json& j) { j["plan"][1]["status"] = "in_progress"; }},
        {"step without status", [](Json& j) { j["plan"][0].erase("status"); }},
        {"unknown change", [](Json& j) { j["files"][1]["change"] = "erase"; }},
        {"exit code above 32 bits", [](Json& j) { j["exitCode"] = 2147483648LL; }},
        {"exit code below 32 bits", [](Json& j) { j["exitCode"] = -2147483649LL; }},
    };
    for (const auto& c : cases) {
        // Each row changes a fresh copy, so every refusal comes from that row's one change.
        Json j = base;
        c.change(j);
        EXPECT_THROW(fromJson<TimelineItem>(j, DateChannel::wire), DecodeError) << c.name;
    }
    // The lowest 32-bit value is accepted, while the row above with one less is refused. It also
    // shows that the unchanged base decodes, so the refusals are not caused by the sample itself.
    base["exitCode"] = -2147483648LL;
    EXPECT_EQ(fromJson<TimelineItem>(base, DateChannel::wire).exitCode, INT32_MIN);
}

TEST(Timeline, EqualityCoversEveryField) {
    TimelineItem a = finishedCommand();
    TimelineItem b = a;
    b.version += 1;
    EXPECT_NE(a, b);
    b = a;
    b.durationMs.reset();
    EXPECT_NE(a, b);
}

TEST(Timeline, PartsAreHashableByValue) {
    // The equal pair collapses into one entry. The same path with another kind of change is a
    // separate entry, which makes two.
    std::unordered_set<FileTouch> touches{{"a", FileChangeKind::add}, {"a", FileChangeKind::add}};
    touches.insert({"a", FileChangeKind::update});
    EXPECT_EQ(touches.size(), 2u);
    std::unordered_set<PlanStep> steps{{"x", PlanStep::Status::pending}, {"x", PlanStep::Status::pending}};
    EXPECT_EQ(steps.size(), 1u);
}

TEST(Timeline, LiveState) {
    // The state is empty only when message and output both are; either one alone is enough to make
    // it non-empty. Decoding still needs both keys, even for an empty string.
    EXPECT_TRUE(LiveState().isEmpty());
    EXPECT_FALSE((LiveState{"", "compiling"}).isEmpty());
    EXPECT_FALSE((LiveState{"Looking", ""}).isEmpty());
    LiveState live{"m", "o"};
    EXPECT_EQ(toJsonText(live, DateChannel::wire), R"({"message":"m","output":"o"})");
    EXPECT_THROW(fromJsonText<LiveState>(R"({"message":"m"})", DateChannel::wire), DecodeError);
}

} // namespace
} // namespace fb
