#include "FBCore/OpenedFolder.hpp"
#include "FreshNamespaces.hpp"
#include "ProcessTestSupport.hpp"
#include "tests/AsTheUser.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

namespace fb {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A folder an agent wrote: links to a file and a folder of the user's whose rights it changed, folders it
// took its own rights from, folders hundreds deep. All of it goes; nothing it points to changes.
TEST(OpenedFolder, RemovesWhatAnAgentWroteWhateverItsRightsAndNothingItsLinksName) {
    test::TempFolder root;
    fs::path outside = root.path / "outside";
    root.write("outside/notes.txt", "the user's");
    root.write("outside/folder/kept.txt", "kept");
    ::chmod((outside / "notes.txt").c_str(), 0400);
    ::chmod((outside / "folder").c_str(), 0500);

    fs::path home = root.path / "tasks" / "home";
    root.write("tasks/home/plain.txt", "x");
    fs::create_symlink(outside / "notes.txt", home / "notes");
    fs::create_directory_symlink(outside / "folder", home / "folder");
    root.write("tasks/home/deep/a/b/c.txt", "x");
    fs::create_directory_symlink(outside, home / "deep" / "a" / "b" / "outside");
    std::string deeper = "tasks/home/deeper";
    for (int depth = 0; depth < 200; ++depth)
        deeper += "/d";
    root.write(deeper + "/file", "x");
    fs::create_directory_symlink(outside, root.path / deeper / "outside");
    // Inner folders first: once a folder is locked, what it holds cannot be reached.
    struct Locked {
        const char* folder;
        unsigned mode;
    };
    const Locked lockedFolders[] = {
        {"none/inner", 0}, {"none", 0}, {"readOnly", 0500}, {"unsearchable", 0600}, {"listless", 0300}};
    for (const Locked& locked : lockedFolders) {
        root.write("tasks/home/" + std::string(locked.folder) + "/file", "x");
        fs::create_directory_symlink(outside, home / locked.folder / "outside");
    }
    for (const Locked& locked : lockedFolders)
        ::chmod((home / locked.folder).c_str(), locked.mode);
    ::chmod(home.c_str(), 0);
    unsigned outsideMode = modeOf(outside);

    test::asTheUser([&] {
        std::optional<OpenedFolder> tasks = OpenedFolder::open((root.path / "tasks").string());
        ASSERT_TRUE(tasks);
        tasks->remove("home");
    });

    EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
    EXPECT_EQ(modeOf(outside / "notes.txt"), 0400u);
    EXPECT_EQ(modeOf(outside / "folder"), 0500u);
    EXPECT_EQ(modeOf(outside), outsideMode);
    EXPECT_EQ(root.read("outside/notes.txt"), "the user's");
    EXPECT_EQ(root.read("outside/folder/kept.txt"), "kept");

    // Made removable again for the test's own clean-up, where the removal left them.
    ::chmod((outside / "folder").c_str(), 0700);
    ::chmod(home.c_str(), 0700);
    for (auto it = std::rbegin(lockedFolders); it != std::rend(lockedFolders); ++it)
        ::chmod((home / it->folder).c_str(), 0700);
}

// A folder deeper than the removal holds open is moved up to be emptied; one that cannot be moved (here a
// mount point) is left, and the removal says why, having tried it once rather than walked down to it again
// for every try. Counted by the opens of the folder above it.
TEST(OpenedFolder, AFolderTooDeepThatCannotBeMovedUpIsTriedOnceAndTheRemovalSaysWhy) {
    test::TempFolder root;
    fs::path above = root.path / "home";
    for (int depth = 1; depth < 64; ++depth)
        above /= "d";
    fs::create_directories(above / "mounted");
    auto code = test::inFreshNamespaces([&] {
        if (::mount("tmpfs", (above / "mounted").c_str(), "tmpfs", 0, nullptr) != 0)
            return test::cannotRunHere;
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens and closes take turns, so that the kernel merges none of them.
        if (watch < 0 || ::inotify_add_watch(watch, above.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
            return test::cannotRunHere;
        std::error_code error = OpenedFolder::open(root.path.string())->remove("home");
        int opens = 0;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t count; (count = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + count;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->mask & (IN_OPEN | IN_Q_OVERFLOW)) ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        if (error != std::errc::device_or_resource_busy) return 1;
        return opens <= 4 ? 0 : 2;
    });
    if (!code) GTEST_SKIP() << "no namespaces for tests here";
    EXPECT_EQ(*code, 0)
        << "1: the removal did not say the folder was busy; 2: it was walked to again and again";
    EXPECT_TRUE(fs::exists(above));
}

} // namespace
} // namespace fb
