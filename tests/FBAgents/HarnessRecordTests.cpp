/*
 * Checks how a record follows the session logs that another program appends to, and what it takes
 * from them: `used` adds up the output tokens of answers, and `answer` holds the token limit of a
 * request. Each test writes JSON lines below a temporary root, calls `read` with a session's name
 * and compares the totals. Since `read` is called again on the same record, the tests also pin
 * what it remembers between calls: its position, unfinished lines and the sessions that belong
 * together. The last tests put links and FIFOs where logs are expected.
 */
#include "FBAgents/HarnessRecord.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

namespace fb {
namespace {

// The type comes first in the line on purpose, since lines are recognised by how they begin.
std::string answerLine(long long tokens) {
    return R"({"type":"assistant/message","data":{"usage":{"outputTokens":)" + std::to_string(tokens) +
           "}}}\n";
}
std::string requestLine(long long maxTokens) {
    return R"({"type":"request/header","data":{"header":{"config":{"maxTokens":)" +
           std::to_string(maxTokens) + "}}}}\n";
}
const std::string seedLine = "{\"type\":\"session/end-seed\"}\n";

// Opens a log. The parent's name ties a descendant to its session, and the seeded mark says that
// copied history follows up to the end-seed line.
std::string headLine(const std::string& parent = {}, bool seeded = false) {
    std::string line = "{\"type\":\"session/start\"";
    if (!parent.empty()) line += ",\"parentSession\":\"" + parent + "\"";
    if (seeded) line += ",\"isSeeded\":true";
    return line + "}\n";
}

class HarnessRecordTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    // Built from `temp.path`, so it has to be declared after `temp`.
    HarnessRecord record{temp.path};
    // Appends to the log instead of replacing it, which lets a test grow a log between two reads.
    std::string log(const std::string& session, const std::string& text,
                    const std::string& file = "1.jsonl") {
        return temp.write("project-a/" + session + "/" + file, text, true);
    }
};

TEST_F(HarnessRecordTest, FindsTheFolderOnceTheEntryExistsAndCountsLinesOnlyWithTheirNewline) {
    // Reading before the session has written anything is no error; the folder just stays unknown
    // and is looked for again next time.
    record.read("s1");
    EXPECT_FALSE(record.folder);
    temp.write("other-project/unrelated/1.jsonl", headLine() + answerLine(999));

    log("s1", headLine() + requestLine(8192) + answerLine(100));
    auto half = answerLine(50);
    log("s1", half.substr(0, 20));
    record.read("s1");
    EXPECT_EQ(record.folder, temp / "project-a");
    EXPECT_EQ(record.answer, 8192);
    EXPECT_EQ(record.used, 100);

    log("s1", half.substr(20, half.size() - 21)); // all but the newline
    record.read("s1");
    EXPECT_EQ(record.used, 100);
    log("s1", "\n");
    record.read("s1");
    // The second read finds nothing new and must not count the finished line twice: 100 + 50 stays
    // 150.
    record.read("s1");
    EXPECT_EQ(record.used, 150);
}

TEST_F(HarnessRecordTest, SeededHistoryCountsNoAnswersButItsRequestsSetTheAnswer) {
    // The 700 tokens lie before the end of the seed and belong to the copied history, so only the
    // later 30 count. The request limit is taken from the history all the same.
    log("s1", headLine("", true) + requestLine(4000) + answerLine(700) + seedLine + answerLine(30));
    record.read("s1");
    EXPECT_EQ(record.answer, 4000);
    EXPECT_EQ(record.used, 30);
}

TEST_F(HarnessRecordTest, DescendantsCountAndUnrelatedSessionsAreSetAside) {
    // Of two requests in the session's own log the later one holds, so 4096 replaces 8192.
    log("s1", headLine() + requestLine(8192) + requestLine(4096) + answerLine(10));
    log("child", headLine("s1") + requestLine(100) + answerLine(20));
    log("grandchild", headLine("child") + answerLine(40));
    log("stranger", headLine() + answerLine(1000));
    // Its chain of parents ends at another session, so these 2000 tokens stay out, as do the
    // stranger's 1000. What remains is 10 + 20 + 40 = 70, the grandchild being reached through the
    // child.
    log("strangerChild", headLine("stranger") + answerLine(2000));
    record.read("s1");
    EXPECT_EQ(record.answer, 4096); // the child's own value never replaces a known answer
    EXPECT_EQ(record.used, 70);

    log("child", answerLine(5));
    // A descendant's log is followed from where the last read stopped, so only the 5 new tokens
    // are added to 70.
    record.read("s1");
    EXPECT_EQ(record.used, 75);
}

TEST_F(HarnessRecordTest, ChildRequestSetsTheAnswerOnlyWhileItIsUnknown) {
    log("s1", headLine());
    log("child", headLine("s1") + requestLine(2048));
    record.read("s1");
    EXPECT_EQ(record.answer, 2048);
}

TEST_F(HarnessRecordTest, IgnoresTokenCountsThatAreNotPositiveIntegersAndLinesThatDoNotMatchAMark) {
    // The line with a leading space and the one with its members in another order are valid JSON
    // with 9 tokens. They are left out because a line must begin exactly with the mark.
    log("s1", headLine() + answerLine(0) + answerLine(-5) +
                  R"({"type":"assistant/message","data":{"usage":{"outputTokens":"9"}}})"
                  "\n" +
                  R"({"type":"assistant/message","data":{"usage":{"outputTokens":2.5}}})"
                  "\n" +
                  R"( {"type":"assistant/message","data":{"usage":{"outputTokens":9}}})"
                  "\n" +
                  R"({"data":{"usage":{"outputTokens":9}},"type":"assistant/message"})"
                  "\n" +
                  R"({"type":"assistant/message" not json)"
                  "\n");
    record.read("s1");
    EXPECT_EQ(record.used, 0);
}

TEST_F(HarnessRecordTest, FollowsTheNumericallyGreatestLogAndANewEndAfterTruncation) {
    log("s1", headLine() + answerLine(1), "log-9.jsonl");
    // Compared as text, `log-9` would come after `log-10`; compared as numbers, 10 is greater, so
    // the 2 is counted and not the 1.
    auto path = log("s1", headLine() + answerLine(2), "log-10.jsonl");
    record.read("s1");
    EXPECT_EQ(record.used, 2);

    std::filesystem::resize_file(path, headLine().size());
    // This read notes the shorter end. The answer appended next is as long as the one cut off, so
    // without it the log would have its old size again and look unchanged.
    record.read("s1");
    log("s1", answerLine(3), "log-10.jsonl");
    record.read("s1");
    // Tokens counted before the truncation are kept: 2 + 3 = 5.
    EXPECT_EQ(record.used, 5);
}

TEST_F(HarnessRecordTest, AnOverlongLineIsSkippedUpToItsNewline) {
    log("s1", headLine() + R"({"type":"assistant/message","pad":")");
    record.read("s1");
    log("s1", std::string(HarnessRecord::lineLimit + 10, 'x'));
    record.read("s1");
    // The first 28 characters of an answer line are its opening mark with the comma. Without them
    // the remainder closes the padding string and completes a valid answer of 7 tokens, so a total
    // of 0 can only come from the length limit.
    log("s1", std::string(100, 'y') + "\"," + answerLine(7).substr(28));
    record.read("s1");
    EXPECT_EQ(record.used, 0);
    log("s1", answerLine(8));
    record.read("s1");
    EXPECT_EQ(record.used, 8);
}

TEST_F(HarnessRecordTest, ReadsAHugeAppendInBoundedSteps) {
    std::string filler(1000, 'z');
    std::string text = headLine();
    // The text passes the limit of one read by at least 4096 bytes, which puts the answer behind
    // it out of the first read's reach and within the second's.
    while (text.size() < HarnessRecord::readLimit + 4096)
        text += filler + "\n";
    log("s1", text + answerLine(11));
    record.read("s1");
    EXPECT_EQ(record.used, 0);
    record.read("s1");
    EXPECT_EQ(record.used, 11);
}

/// A read that still waits after five seconds fails the test; a writer opened on the log it waits on
/// then lets it end.
void readPromptly(HarnessRecord& record, const std::string& session, const std::string& fifo) {
    // The read gets a thread of its own, because opening a FIFO for reading can block until a
    // writer appears.
    auto reading = std::async(std::launch::async, [&] { record.read(session); });
    if (reading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the read waited on " << fifo;
        // With `O_NONBLOCK` the open fails at once if nobody is reading, so the helper cannot get
        // stuck itself. Closing the writer then gives the waiting reader its end of file.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    reading.get();
}

TEST_F(HarnessRecordTest, WhatTheHarnessPlantsInPlaceOfItsRecordIsNeverOpenedOrFollowed) {
    namespace fs = std::filesystem;
    test::TempFolder elsewhere;
    // If it were followed, this log would show up as an answer of 9000 and 500 used tokens.
    std::string counted = elsewhere.write("s1/1.jsonl", headLine() + requestLine(9000) + answerLine(500));

    // A FIFO named like the session's log, then a link to a log elsewhere: neither is read.
    std::string entry = temp / "project-a/s1";
    fs::create_directories(entry);
    ASSERT_EQ(::mkfifo((entry + "/1.jsonl").c_str(), 0600), 0);
    readPromptly(record, "s1", entry + "/1.jsonl");
    fs::remove(entry + "/1.jsonl");
    fs::create_symlink(counted, entry + "/1.jsonl");
    record.read("s1");
    EXPECT_EQ(record.used, 0);
    EXPECT_EQ(record.answer, 0);

    // The real log is followed; a FIFO with a greater number beside it is not a log.
    fs::remove(entry + "/1.jsonl");
    log("s1", headLine() + answerLine(10));
    // The greater number would win among regular files, so the kind of file has to be checked
    // before the newest log is chosen.
    ASSERT_EQ(::mkfifo((entry + "/2.jsonl").c_str(), 0600), 0);
    readPromptly(record, "s1", entry + "/2.jsonl");
    EXPECT_EQ(record.used, 10);

    // A descendant whose entry is a link to another folder is not taken in.
    elsewhere.write("child/1.jsonl", headLine("s1") + answerLine(70));
    // The linked log names `s1` as its parent, so following the link would raise the total from 10
    // to 80.
    fs::create_directory_symlink(elsewhere / "child", temp / "project-a/child");
    record.read("s1");
    EXPECT_EQ(record.used, 10);

    // A log replaced by a FIFO once followed is left alone until a file is back.
    fs::rename(entry + "/1.jsonl", entry + "/kept");
    ASSERT_EQ(::mkfifo((entry + "/1.jsonl").c_str(), 0600), 0);
    readPromptly(record, "s1", entry + "/1.jsonl");
    fs::remove(entry + "/1.jsonl");
    fs::rename(entry + "/kept", entry + "/1.jsonl");
    // The position in the log has to survive the gap: starting again from the top would count the
    // 10 once more and give 25 instead of 15.
    log("s1", answerLine(5));
    record.read("s1");
    EXPECT_EQ(record.used, 15);
}

TEST_F(HarnessRecordTest, AFolderOfTheRootThatIsALinkIsNotSearched) {
    test::TempFolder elsewhere;
    elsewhere.write("s1/1.jsonl", headLine() + answerLine(500));
    // Through this link the path to the session's log does exist, so only a check of the folder
    // itself keeps the 500 tokens out and `folder` unset.
    std::filesystem::create_directory_symlink(elsewhere.path, temp / "project-a");
    record.read("s1");
    EXPECT_FALSE(record.folder);
    EXPECT_EQ(record.used, 0);
}

} // namespace
} // namespace fb
