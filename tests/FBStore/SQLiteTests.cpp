/*
 * Exercises the SQLite wrapper on a real database file, and the lock that keeps a data directory
 * to one writer. The fixture gives each test a new folder and one connection, and its helper turns
 * a thrown HostError into text that can be compared. The tests go from single statements through
 * errors and repeated statements to nested transactions. After a failure they often run one more
 * query on the same connection, because a statement or transaction left open would show up there.
 */
#include "FBStore/SQLite.hpp"
#include "FBStore/WriterLock.hpp"
#include "tests/TempFolder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fb {
namespace {

using testing::StartsWith;

class SQLiteTest : public testing::Test {
protected:
    test::TempFolder folder;
    // Declared after the folder because it opens a file inside it. Members are destroyed in
    // reverse, so the connection closes before the folder goes.
    SQLite db{folder.path / "test.sqlite"};

    // Only HostError becomes text; another exception type escapes and fails the test.
    std::string failure(std::string_view sql, const std::vector<Bind>& binds = {}) {
        try {
            db.run(sql, binds);
        } catch (const HostError& error) {
            return error.description;
        }
        return "no error";
    }
};

TEST_F(SQLiteTest, ReadsEveryColumnAsText) {
    EXPECT_TRUE(db.run("CREATE TABLE t(a INTEGER, b TEXT, c REAL)").empty());
    EXPECT_TRUE(db.run("INSERT INTO t VALUES(?,?,1.5)", {Bind::integer(-42), Bind::text("x")}).empty());
    EXPECT_TRUE(db.run("INSERT INTO t VALUES(NULL,NULL,NULL)").empty());
    // NULL reads as an empty string, so in these rows it looks the same as empty text.
    EXPECT_EQ(db.run("SELECT a, b, c FROM t ORDER BY rowid"), (Rows{{"-42", "x", "1.5"}, {"", "", ""}}));
}

TEST_F(SQLiteTest, ScalarIsFirstColumnOfFirstRow) {
    EXPECT_EQ(db.scalar("PRAGMA journal_mode=WAL"), "wal");
    db.run("CREATE TABLE t(a)");
    // A query without rows gives nullopt, which keeps "no row" apart from an empty value.
    EXPECT_EQ(db.scalar("SELECT a FROM t"), std::nullopt);
    db.run("INSERT INTO t VALUES(7),(8)");
    EXPECT_EQ(db.scalar("SELECT a, 'x' FROM t ORDER BY a"), "7");
}

TEST_F(SQLiteTest, OnlyTheFirstStatementRuns) {
    // SQLite compiles one statement at a time, and the text after the first semicolon is dropped
    // without an error. Only table t is therefore listed in sqlite_master.
    db.run("CREATE TABLE t(a); CREATE TABLE u(a)");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master"), "1");
}

TEST_F(SQLiteTest, TextEndsAtItsFirstNul) {
    db.run("CREATE TABLE t(a TEXT)");
    // The explicit length 5 makes the std::string hold the NUL and the two letters after it;
    // without it the literal would already end at "ab".
    db.run("INSERT INTO t VALUES(?)", {Bind::text(std::string("ab\0cd", 5))});
    EXPECT_EQ(db.scalar("SELECT a FROM t"), "ab");
}

TEST_F(SQLiteTest, FailuresCarrySQLiteMessageAndLeaveConnectionUsable) {
    db.run("CREATE TABLE t(a NOT NULL)");
    // The three failures come from different stages: compiling the text, binding a second value to
    // a single placeholder, and running the insert.
    EXPECT_EQ(failure("SELEC 1"), "Database: near \"SELEC\": syntax error");
    EXPECT_EQ(failure("SELECT ?", {Bind::integer(1), Bind::integer(2)}),
              "Database: column index out of range");
    EXPECT_EQ(failure("INSERT INTO t VALUES(NULL)"), "Database: NOT NULL constraint failed: t.a");
    EXPECT_EQ(db.scalar("SELECT ?", {Bind::integer(5)}), "5");
}

TEST_F(SQLiteTest, SteppingFailureDropsRowsCollectedSoFar) {
    db.run("CREATE TABLE t(a)");
    // For 0 the argument is -9223372036854775807, whose absolute value just fits in 64 bits. For 1
    // it is -9223372036854775808, whose absolute value does not, so the second row fails and the
    // first is not returned.
    db.run("INSERT INTO t VALUES(0),(1)");
    // The first row answers, the second fails inside the function.
    EXPECT_THAT(failure("SELECT abs(-9223372036854775807 - a) FROM t"),
                StartsWith("Database: integer overflow"));
}

TEST_F(SQLiteTest, KeptStatementsRunAgainWithNewBindsAndAfterAFailure) {
    db.run("CREATE TABLE t(a)");
    db.run("INSERT INTO t VALUES(?)", {Bind::integer(1)});
    db.run("INSERT INTO t VALUES(?)", {Bind::integer(2)});
    auto stop = [](const SQLite::Columns&) { throw HostError("stop"); };
    // The callback throws on the first row and leaves the query half read. The same SQL below must
    // start again at "1" and not continue at "2".
    EXPECT_THROW(db.each("SELECT a FROM t ORDER BY a", {}, stop), HostError);
    std::vector<std::string> seen;
    db.each("SELECT a FROM t ORDER BY a", {}, [&](const SQLite::Columns& row) { seen.emplace_back(row[0]); });
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(db.scalar("SELECT ? + 1", {Bind::integer(1)}), "2");
    // The same text with a new bind has to give 42; a value left over from the previous run would
    // give 2 again.
    EXPECT_EQ(db.scalar("SELECT ? + 1", {Bind::integer(41)}), "42");
}

TEST_F(SQLiteTest, TransactionCommitsAndReturnsBodyResult) {
    db.run("CREATE TABLE t(a)");
    int result = db.transaction([&] {
        db.run("INSERT INTO t VALUES(1)");
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
}

TEST_F(SQLiteTest, TransactionBodyFailureRollsBack) {
    db.run("CREATE TABLE t(a)");
    try {
        db.transaction([&] {
            db.run("INSERT INTO t VALUES(1)");
            throw std::runtime_error("body failed");
        });
        // Reached only if the transaction swallowed the body's exception.
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "body failed");
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
    EXPECT_EQ(db.scalar("SELECT ?", {Bind::integer(1)}), "1"); // no transaction left open
}

TEST_F(SQLiteTest, InnerTransactionJoinsTheOuterOne) {
    db.run("CREATE TABLE t(a)");
    EXPECT_THROW(db.transaction([&] {
        db.transaction([&] { db.run("INSERT INTO t VALUES(1)"); });
        // Two values for a one-column table make this insert fail. The first inner transaction has
        // already returned, but its row goes too, because only the outermost transaction commits.
        db.transaction([&] { db.run("INSERT INTO t VALUES(NULL, 2)"); });
    }),
                 HostError);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
}

TEST_F(SQLiteTest, FailingCommitReportsItsOwnError) {
    db.run("PRAGMA foreign_keys=ON");
    db.run("CREATE TABLE p(id PRIMARY KEY)");
    // A deferred constraint is checked at commit. The insert below therefore succeeds, and the
    // error comes from the commit itself.
    db.run("CREATE TABLE c(p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    try {
        db.transaction([&] { db.run("INSERT INTO c VALUES('missing')"); });
        FAIL();
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "Database: FOREIGN KEY constraint failed");
    }
    // SQLite keeps the transaction open when a deferred constraint stops the commit, so a count of
    // 0 shows that it was rolled back afterwards.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM c"), "0");
}

TEST(SQLiteOpen, FailureCarriesSQLiteMessage) {
    test::TempFolder folder;
    try {
        // SQLite can create a missing database file but not the missing directory above it.
        SQLite db(folder.path / "missing" / "test.sqlite");
        FAIL();
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "Database: unable to open database file");
    }
}

TEST(WriterLock, SecondLockFailsUntilFirstIsReleased) {
    test::TempFolder folder;
    // Held by pointer so that the test can release it at a chosen moment.
    auto first = std::make_unique<WriterLock>(folder.path);
    try {
        WriterLock second(folder.path);
        FAIL();
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "Another Fern Bright Host is already using this data directory");
    }
    first.reset();
    // The lock file stays after release. Its existence alone does not mean that the directory is
    // in use, and the next lock must accept it.
    ASSERT_TRUE(std::filesystem::exists(folder.path / "host.lock"));
    EXPECT_NO_THROW(WriterLock again(folder.path));
}

TEST(WriterLock, UnopenableFileFails) {
    test::TempFolder folder;
    try {
        // The directory does not exist, so the lock file cannot be created. This is reported
        // differently from a lock that is already held.
        WriterLock lock(folder.path / "missing");
        FAIL();
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "Could not open the Host lock file");
    }
}

} // namespace
} // namespace fb
