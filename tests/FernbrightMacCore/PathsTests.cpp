// The home folder's "~" form and the local folder test.
#include "FernbrightMac/Core/Paths.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fb {
namespace {

TEST(Paths, TheHomeFolderCountsOnlyAsAWhole) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    const Case cases[] = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~/"},
        {"/home/ann/work/fern", "/home/ann", "~/work/fern"},
        {"/home/ann/work", "/home/ann/", "~/work"},
        {"/home/annabel/x", "/home/ann", "/home/annabel/x"},
        {"/home/ann.old/x", "/home/ann", "/home/ann.old/x"},
        {"/home/an", "/home/ann", "/home/an"},
        {"/srv/fern/Host", "/home/ann", "/srv/fern/Host"},
        {"relative/home/ann", "/home/ann", "relative/home/ann"},
        {"/home/ann/x", "", "/home/ann/x"},
        {"/etc/fern", "/", "/etc/fern"},
        {"", "/home/ann", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(homeForm(c.path, c.home), c.shown) << c.path << " with home " << c.home;
}

TEST(Paths, TheHomeFolderComesFromTheEnvironment) {
    const char* saved = std::getenv("HOME");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string before = saved ? saved : "";
    ::setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(homeFolder(), "/home/ann");
    EXPECT_EQ(homeForm("/home/ann/.local/share/Fern Bright/Host"), "~/.local/share/Fern Bright/Host");
    ::unsetenv("HOME");
    EXPECT_FALSE(homeFolder().empty()) << "the account's home folder";
    ::setenv("HOME", before.c_str(), 1);
}

TEST(Paths, AFolderShownAsHomeStandsInForTheUsersOwn) {
    const char* saved = std::getenv("HOME");
    const std::string before = saved ? saved : "";
    ::setenv("HOME", "/home/ann", 1);
    // While this is in force the given folder takes over the "~" form, and the folder in HOME is
    // written out in full.
    showAsHome("/tmp/walk/demo-3F2A9C");
    EXPECT_EQ(homeForm("/tmp/walk/demo-3F2A9C/notes-app"), "~/notes-app");
    EXPECT_EQ(homeForm("/home/ann/notes-app"), "/home/ann/notes-app") << "the user's home shows as it is";
    // Ends the substitution. It outlasts the call that set it, so leaving it in place would affect
    // later tests in the same process.
    showAsHome("");
    EXPECT_EQ(homeFolder(), "/home/ann");
    EXPECT_EQ(homeForm("/tmp/walk/demo-3F2A9C/notes-app"), "/tmp/walk/demo-3F2A9C/notes-app");
    ::setenv("HOME", before.c_str(), 1);
}

TEST(Paths, ALocalFolderIsAnAbsolutePathToAFolder) {
    test::TempFolder temp;
    const std::filesystem::path& root = temp.path;
    std::filesystem::create_directories(root / "repo");
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before it is tested.
    std::ofstream(root / "file") << "x";
    EXPECT_TRUE(localFolder(root / "repo"));
    EXPECT_FALSE(localFolder(root / "file"));
    EXPECT_FALSE(localFolder(root / "missing"));
    // The bare name is refused although a folder called repo exists under the root.
    EXPECT_FALSE(localFolder("repo"));
}

} // namespace
} // namespace fb
