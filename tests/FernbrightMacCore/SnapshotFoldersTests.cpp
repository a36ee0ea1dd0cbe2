// The screenshot walk's folders are checked before anything runs: no pictures into a file or a folder
// that cannot be written, and no engine on a data folder that holds somebody's data.
#include "FernbrightMac/Core/SnapshotFolders.hpp"

#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

// Without a data folder the option stays unset, which lets a test check the screenshot folder
// alone.
LaunchOptions walk(const fs::path& shots, std::optional<fs::path> data = std::nullopt) {
    LaunchOptions options;
    options.snapshot = shots;
    options.data = std::move(data);
    return options;
}

// A data folder is accepted if it does not exist yet, is empty, or carries the walk's mark.
// Anything else is refused, and the refusal must leave the folder as it was.
TEST(SnapshotFolders, TheDataFolderMustBeNewEmptyOrTheWalksOwn) {
    test::TempFolder root;
    root.write("user/fernbright.sqlite", "the user's engine");
    root.write("file", "x");
    fs::create_directories(root.path / "empty");
    // This folder and "user" both hold a database of the same name, so only the mark file tells
    // them apart. Its presence is enough; here it has no content.
    root.write("earlier/.fernbright-screenshot-walk", "");
    root.write("earlier/fernbright.sqlite", "an earlier walk's engine");
    fs::create_directories(root.path / "linked");
    // The target is an empty folder that would be accepted by its own path, so the refusal of
    // "link" comes from its being a link.
    fs::create_directory_symlink(root.path / "linked", root.path / "link");
    struct Case {
        const char* data;
        bool refused;
    };
    const Case cases[] = {
        {"new/Host", false}, {"empty", false}, {"earlier", false},
        {"user", true},      {"file", true},   {"link", true},
    };
    for (const auto& c : cases) {
        const fs::path data = root.path / c.data;
        const auto problem = prepareSnapshotFolders(walk(root.path / "shots", data));
        EXPECT_EQ(problem.has_value(), c.refused) << c.data << ": " << problem.value_or("");
        // Holds for accepted cases too: the screenshot folder is only tried and taken back,
        // whereas an accepted data folder stays behind with its mark.
        EXPECT_FALSE(fs::exists(root.path / "shots")) << c.data << ": no screenshot folder left";
        if (c.refused) {
            // Compares the message up to the quoted path and the space after it; the reason that
            // follows is left open.
            EXPECT_TRUE(problem->starts_with("The screenshot walk runs its engine only on a new or empty "
                                             "data folder, or on one an earlier walk made: \"" +
                                             data.string() + "\" "))
                << *problem;
        } else {
            EXPECT_TRUE(fs::exists(data / snapshotDataMark)) << c.data << ": marked as the walk's own";
        }
    }
    // A refusal must neither change the user's database nor put the mark beside it, or the next
    // walk would take the folder for its own.
    EXPECT_EQ(root.read("user/fernbright.sqlite"), "the user's engine");
    EXPECT_FALSE(fs::exists(root.path / "user" / snapshotDataMark));
    EXPECT_FALSE(fs::exists(root.path / "linked" / snapshotDataMark)) << "not through the link";
    // What the walk made once it takes again.
    EXPECT_EQ(prepareSnapshotFolders(walk(root.path / "shots", root.path / "new/Host")), std::nullopt);
}

TEST(SnapshotFolders, TheScreenshotFolderMustBeWritableAndTheCheckLeavesNothingMade) {
    test::TempFolder root;
    root.write("file", "x");
    fs::create_directories(root.path / "mine");
    // Neither level of this path exists, so the trial has to create two folders and must remove
    // both, not just the inner one.
    EXPECT_EQ(prepareSnapshotFolders(walk(root.path / "a" / "b")), std::nullopt);
    EXPECT_FALSE(fs::exists(root.path / "a")) << "tried by making it, then taken back; the walk makes it";
    EXPECT_EQ(prepareSnapshotFolders(walk(root.path / "mine")), std::nullopt);
    // A default directory_iterator is the end iterator, so being equal to it means the folder has
    // no entries.
    EXPECT_EQ(fs::directory_iterator(root.path / "mine"), fs::directory_iterator()) << "no trace left";

    struct Case {
        fs::path shots;
        std::string reason;
    };
    // A path that is a file gets the check's own wording, while a path below a file gets the
    // system's error text.
    std::vector<Case> cases = {
        {root.path / "file", "it is not a folder"},
        {root.path / "file" / "inside", "Not a directory"},
        // Not even the superuser makes files there; the reason is the kernel's.
        {"/proc/self", ""},
    };
    // The superuser is not held back by permission bits, so this case would fail when the tests
    // run as root.
    if (::geteuid() != 0) {
        fs::create_directories(root.path / "locked");
        // Read and execute without write: the folder can be opened and listed, but no file can be
        // created in it.
        fs::permissions(root.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({root.path / "locked", "Permission denied"});
    }
    for (const auto& c : cases) {
        const auto problem = prepareSnapshotFolders(walk(c.shots, root.path / "data")).value_or("");
        const auto said = "No screenshots can be written into \"" + c.shots.string() + "\": ";
        // With no fixed reason to compare, this requires more than one character after the prefix,
        // so a lone closing full stop does not pass as a reason.
        if (c.reason.empty())
            EXPECT_TRUE(problem.starts_with(said) && problem.size() > said.size() + 1) << problem;
        else
            EXPECT_EQ(problem, said + c.reason + ".");
        EXPECT_FALSE(fs::exists(root.path / "data")) << "nothing made for a walk that cannot run";
    }
    EXPECT_EQ(prepareSnapshotFolders(LaunchOptions{}), std::nullopt) << "no walk, nothing to check";
}

// make() gives back something true only when it fails. The first call creates a, b and c, the
// second only d. removeEmpty() then takes c and b away, but d holds a picture, so d stays and so
// does its parent a.
TEST(SnapshotFolders, MadeFoldersTakesBackOnlyWhatItMadeAndIsStillEmpty) {
    test::TempFolder root;
    fs::create_directories(root.path / "there");
    MadeFolders made;
    EXPECT_FALSE(made.make(root.path / "there" / "a" / "b" / "c"));
    EXPECT_FALSE(made.make(root.path / "there" / "a" / "d"));
    root.write("there/a/d/picture.png", "a picture");
    made.removeEmpty();
    EXPECT_FALSE(fs::exists(root.path / "there" / "a" / "b")) << "empty and made: gone";
    EXPECT_EQ(root.read("there/a/d/picture.png"), "a picture") << "a folder with something in it stays";
    EXPECT_TRUE(fs::is_directory(root.path / "there")) << "it was there before";

    // A failed make() must leave nothing for removeEmpty() to act on; the file that stood in the
    // way keeps its content.
    MadeFolders blocked;
    root.write("file", "x");
    EXPECT_TRUE(blocked.make(root.path / "file" / "inside"));
    blocked.removeEmpty();
    EXPECT_EQ(root.read("file"), "x");
}

} // namespace
} // namespace fb
