/*
 * Checks three file helpers: demoTarget turns a relative path into an absolute one, or into
 * nothing when it would not land below the worktree, demoDiff renders content as added lines, and
 * writeDemoFile replaces or extends a file. Each test that touches the disk builds its own
 * TempFolder, so no state passes from one test to another.
 */
#include "FBAgents/DemoFiles.hpp"
#include "tests/TempFolder.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fb {
namespace {

namespace fs = std::filesystem;

TEST(DemoFiles, TargetStaysInsideTheWorktree) {
    test::TempFolder temp;
    auto worktree = temp / "w";
    fs::create_directories(worktree + "/inside");
    fs::create_directories(temp / "outside");
    fs::create_symlink(temp / "outside", worktree + "/escape");
    fs::create_symlink(worktree + "/inside", worktree + "/alias");
    // The file behind this link is never created, so the link dangles; it must still be refused,
    // which a check that only follows existing targets would miss.
    fs::create_symlink(temp / "outside/file.md", worktree + "/link.md");

    struct Case {
        std::string path;
        std::optional<std::string> target;
    };
    // Folders need not exist yet, as a/b/c.md shows, and links inside the worktree are resolved,
    // so alias/n.md comes back under inside. A path that collapses to the worktree itself, such as
    // "a/..", names no file and gives nothing.
    const Case cases[] = {
        {"a/b/c.md", worktree + "/a/b/c.md"},
        {"./x.md", worktree + "/x.md"},
        {"a//b.md", worktree + "/a/b.md"},
        {"alias/n.md", worktree + "/inside/n.md"},
        {"", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/..", std::nullopt},
        {".", std::nullopt},
        {"escape/x.md", std::nullopt},
        {"link.md", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(demoTarget(worktree, c.path), c.target) << c.path;
}

TEST(DemoFiles, DiffPrefixesEveryLineOfTheContent) {
    // Content is split at newlines, so "hello\n" yields "hello" and an empty last piece, which
    // leaves the lone plus at the end.
    EXPECT_EQ(demoDiff("a.txt", "hello\n"), "\u2500\u2500 a.txt\n+hello\n+");
    EXPECT_EQ(demoDiff("b", "x\n\ny"), "\u2500\u2500 b\n+x\n+\n+y");
}

TEST(DemoFiles, WritesMakingFoldersAndAppendsOnRequest) {
    test::TempFolder temp;
    auto file = temp / "a/b/c.md";
    writeDemoFile(file, "one\n", false);
    EXPECT_EQ(temp.read("a/b/c.md"), "one\n");
    writeDemoFile(file, "two\n", true);
    EXPECT_EQ(temp.read("a/b/c.md"), "one\ntwo\n");
    writeDemoFile(file, "three\n", false);
    EXPECT_EQ(temp.read("a/b/c.md"), "three\n");

    fs::create_directories(temp / "dir");
    EXPECT_THROW(writeDemoFile(temp / "dir", "x", false), HostError);
    temp.write("plain", "x");
    EXPECT_THROW(writeDemoFile(temp / "plain/sub/f", "x", false), HostError);
}

TEST(DemoFiles, ARewriteKeepsTheFilesMode) {
    test::TempFolder temp;
    auto script = temp / "run.sh";
    temp.write("run.sh", "#!/bin/sh\n");
    // The two modes differ in the execute bit and in group and other access, so a rewrite that
    // gave files one fixed mode would fail for at least one.
    for (unsigned mode : {0755u, 0600u}) {
        ASSERT_EQ(::chmod(script.c_str(), mode), 0);
        for (bool append : {false, true}) {
            writeDemoFile(script, "echo hi\n", append);
            struct stat after {};
            ASSERT_EQ(::stat(script.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode << " append " << append;
        }
    }
}

TEST(DemoFiles, AnAppendToAFIFOOrAHugeFileIsRefusedAtOnceAndLeavesItThere) {
    test::TempFolder temp;
    auto fifo = temp / "notes.md";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads from this FIFO, so an ordinary blocking open for writing would hang the test
    // instead of throwing.
    EXPECT_THROW(writeDemoFile(fifo, "more\n", true), FileRefused);
    EXPECT_TRUE(fs::is_fifo(fifo));

    auto huge = temp / "huge.md";
    temp.write("huge.md", std::string((1 << 20) + 1, 'x'));
    EXPECT_THROW(writeDemoFile(huge, "more\n", true), FileRefused);
    // An unchanged size, 1048577 bytes, proves the refusal came before anything was appended.
    EXPECT_EQ(fs::file_size(huge), (1u << 20) + 1);
}

} // namespace
} // namespace fb
