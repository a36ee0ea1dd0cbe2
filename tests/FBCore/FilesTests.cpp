/*
 * Tests the file helpers against real files in a temporary folder. One test puts the executable
 * check through files, a folder, a link and a missing path. The other two follow an atomic write,
 * first where it succeeds and then where the file system stands in its way, and count folder
 * entries afterwards to catch a leftover temporary.
 */
#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fb {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Files, OnlyARegularFileThisProcessMayRunIsExecutable) {
    test::TempFolder folder;
    const auto runnable = folder.path / "run", plain = folder.path / "plain", inner = folder.path / "inner";
    std::ofstream(runnable) << "#!/bin/sh\n";
    std::ofstream(plain) << "x";
    fs::permissions(runnable, fs::perms::owner_all);
    fs::create_directory(inner);
    // The folder gets the owner's execute bit too, so only its kind can rule it out.
    fs::permissions(inner, fs::perms::owner_all);
    fs::create_symlink(runnable, folder.path / "link");
    const std::pair<fs::path, bool> cases[] = {
        {runnable, true}, {folder.path / "link", true},  {plain, false},
        {inner, false},   {folder.path / "gone", false},
    };
    for (const auto& [path, executable] : cases)
        EXPECT_EQ(isExecutableFile(path), executable) << path;
}

TEST(Files, AnAtomicWriteMakesItsFolderReplacesTheFileAndLeavesNoTemporary) {
    test::TempFolder folder;
    // Neither `a` nor `b` exists yet, so the first write has to create both.
    const auto target = folder.path / "a" / "b" / "unit.service";
    writeAtomically(target, "first");
    writeAtomically(target, "second");
    EXPECT_EQ(contents(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(Files, AWriteThatCannotBeMadeSaysWhereAndLeavesNothingBehind) {
    test::TempFolder folder;
    std::ofstream(folder.path / "file") << "x";
    // `taken` is a folder with something in it, so a file cannot replace it.
    fs::create_directories(folder.path / "taken" / "inside");
    // A folder in the way of the folder, and a folder in the place of the file.
    for (const auto& target : {folder.path / "file" / "unit", folder.path / "taken"}) {
        try {
            writeAtomically(target, "new");
            ADD_FAILURE() << target << " took the write";
        } catch (const HostError& error) {
            // rfind from position 0 tests for a prefix; the system's reason after the colon is
            // left open.
            EXPECT_EQ(error.description.rfind("Could not write " + target.string() + ": ", 0), 0u)
                << error.description;
        }
    }
    EXPECT_TRUE(fs::is_directory(folder.path / "taken" / "inside"));
    // The two entries are `file` and `taken`, made above.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2)
        << "no temporary is left";
}

} // namespace
} // namespace fb
