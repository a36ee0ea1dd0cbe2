/*
 * Checks how installed editors are found on a search path and how the findings are cached. The
 * first test uses real files in a temporary folder, the second a fake lookup that records its
 * calls.
 */
#include "FernbrightMac/Core/Editors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fb {
namespace {

TEST(Editors, TheKnownProgramsOnThePathInTheirOrder) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("fb-editors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    auto place = [&](const std::string& where, bool executable) {
        std::ofstream(folder / where) << "#!/bin/sh\n";
        std::filesystem::permissions(folder / where, executable ? std::filesystem::perms::owner_all
                                                                : std::filesystem::perms::owner_read);
    };
    place("a/subl", true);
    place("a/zeditor", true);
    place("b/code", true);
    // Without the execute permission this file must not be reported.
    place("b/cursor", false);
    // The double colon makes an empty entry in the path, which must add nothing to the result.
    auto found = installedEditors((folder / "a").string() + "::" + (folder / "b").string());
    // The order is that of the known programs, not of the folders: VS Code from b comes before Zed
    // from a.
    EXPECT_EQ(found, (std::vector<Editor>{{"VS Code", (folder / "b/code").string()},
                                          {"Zed", (folder / "a/zeditor").string()},
                                          {"Sublime Text", (folder / "a/subl").string()}}));
    std::filesystem::remove_all(folder);
}

TEST(Editors, AreLookedUpOncePerPathValue) {
    std::string path = "/a";
    std::vector<std::string> lookups;
    Editors editors([&] { return path; },
                    [&](const std::string& searchPath) {
                        lookups.push_back(searchPath);
                        return std::vector<Editor>{{"Zed", searchPath + "/zed"}};
                    });
    EXPECT_TRUE(lookups.empty()) << "nothing is looked up before the first need";
    struct Step {
        const char* name;
        std::string path;
        std::vector<std::string> lookups;
    };
    const Step steps[] = {
        {"the first need", "/a", {"/a"}},
        {"again on the same PATH", "/a", {"/a"}},
        {"PATH changed", "/b", {"/a", "/b"}},
        {"and stayed", "/b", {"/a", "/b"}},
        {"back to the first value", "/a", {"/a", "/b", "/a"}},
    };
    for (const auto& step : steps) {
        path = step.path;
        EXPECT_EQ(editors.found(), (std::vector<Editor>{{"Zed", step.path + "/zed"}})) << step.name;
        EXPECT_EQ(lookups, step.lookups) << step.name;
    }
}

} // namespace
} // namespace fb
