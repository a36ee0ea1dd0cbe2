// The real app asked for a screenshot walk it must not run: it says why, ends with a failure at once, and
// leaves the user's data and folders as they were.
#include "FBCore/Subprocess.hpp"
#include "FBStore/WriterLock.hpp"

#include "tests/TempFolder.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <set>

// Each test lays out files the walk has to turn down, runs the built app as a child process
// through runApp, and checks its exit status, the sentence on its error output and what is left on
// disk. The child's environment points home, XDG and temporary folders below the test's own root,
// so these variables do not lead it to the real ones. POSIX leaves the declaration of environ to
// the program.
extern char** environ;

namespace fb::testing_app {
namespace {

namespace fs = std::filesystem;

/// This process's environment with a home, XDG folders and a temporary folder below `root`.
Environment refusedWalkEnvironment(const fs::path& root) {
    Environment environment;
    // The array ends with a null pointer. Each entry is split at its first equals sign, so A=b=c
    // gives A the value b=c.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (auto equals = text.find('='); equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Runs after the copy, so these values replace the inherited ones.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const auto folder = root / "env" / name;
        fs::create_directories(folder);
        // The XDG rules ask for a runtime folder that only its owner can enter; the other folders
        // get the same mode.
        fs::permissions(folder, fs::perms::owner_all);
        environment[name] = folder.string();
    }
    return environment;
}

// Expects the app beside the test program and gives it 120 s. It also creates the env folder below
// root, which a listing of root has to allow for.
ProcessOutput runApp(const fs::path& root, const std::vector<std::string>& arguments) {
    const auto program = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "FernbrightMac";
    return Subprocess::run(program.string(), arguments, root.string(), refusedWalkEnvironment(root),
                           std::nullopt, 120);
}

/// Every name in the folder.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(DemoRefusal, AFileOrSomebodysDataFolderIsRefusedWithASentence) {
    test::TempFolder root;
    root.write("shots.png", "a picture");
    root.write("Host/fernbright.sqlite", "the user's engine");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {"a file", {"--snapshot", root / "shots.png"}, "No screenshots can be written into"},
        {"the user's data",
         {"--snapshot", root / "shots", "--data", root / "Host"},
         "The screenshot walk runs its engine only on a new or empty data folder"},
    };
    // Both cases share one root, so the checks after the loop cover what either run left or
    // changed.
    for (const auto& c : cases) {
        const auto output = runApp(root.path, c.arguments);
        EXPECT_EQ(output.status, 1) << c.name;
        EXPECT_NE(output.errorText().find(c.said), std::string::npos) << c.name << ": " << output.errorText();
    }
    EXPECT_FALSE(fs::exists(root.path / "shots")) << "no empty screenshot folder left";
    EXPECT_EQ(root.read("shots.png"), "a picture");
    // An exact comparison, so a lock, journal or marker file added beside the database would fail
    // it too.
    EXPECT_EQ(namesIn(root.path / "Host"), std::set<std::string>{"fernbright.sqlite"});
    EXPECT_EQ(root.read("Host/fernbright.sqlite"), "the user's engine");
}

TEST(DemoRefusal, ADataFolderAnotherHostUsesIsNamedAsTheReasonAndNothingIsLeft) {
    test::TempFolder root;
    const auto data = root.path / "Host";
    // A folder an earlier walk made, now in another Host's hands.
    root.write("Host/.fernbright-screenshot-walk", "");
    // Held by this process until the test ends, so the child finds the folder taken. The lock has
    // to be there before runApp starts.
    WriterLock held(data);
    const auto output = runApp(root.path, {"--snapshot", root / "shots", "--data", data.string()});
    EXPECT_EQ(output.status, 1);
    EXPECT_NE(output.errorText().find("Another Fern Bright Host is already using this data directory"),
              std::string::npos)
        << output.errorText();
    EXPECT_EQ(namesIn(root.path), (std::set<std::string>{"Host", "env"}))
        << "no demo folder and no empty screenshot folder left";
}

} // namespace
} // namespace fb::testing_app
