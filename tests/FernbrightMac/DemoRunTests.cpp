// The screenshot walk of the real app, in English, Japanese and Korean at once, each with a home, XDG
// folders and a temporary folder of its own: the named pictures and nothing else, at their sizes, the
// light ones lighter than their dark lightTwins, a pairing code a scanner reads with made-up names in it, the
// demo folder and the temporary data gone, the user's settings file as it was, and in Japanese and Korean
// a list of untranslated texts that holds only what the demo itself makes up.

#include "DemoShotSizes.hpp"
#include "WalkEnvironment.hpp"

#include "FernbrightMac/Shell/DemoAppShots.hpp"
#include "FernbrightMac/Shell/DemoStage.hpp"
#include "FernbrightMac/Shell/DemoTaskShots.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBLink/PairingOffer.hpp"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <stdlib.h>

namespace fb::testing_app {
namespace {

namespace fs = std::filesystem;

/// The longest a walk may take.
constexpr double walkLimit = 240;

/// Light shots and their dark lightTwins.
const std::pair<const char*, const char*> lightTwins[] = {
    {"8-light-simple-approval", "1-simple-approval"},
    {"9-light-pro-review", "5-pro-review-changes"},
    {"m8-light-mine-review", "m6-mine-review-pro"},
    {"g3-light-pro-connect", "g1-pro-connect"},
};

/// Texts the demo makes up itself and no catalog holds: its tasks' titles and prompts, its script lines
/// and the demo agent's own remarks.
const std::set<std::string> madeUp = {
    "Add CSV export",
    "Add Markdown export",
    "Add export tests",
    "Draft the release notes",
    "Migrate the old config reader",
    "Rename the cache module",
    "Tidy the settings layout",
    "Working on part 1.",
    "Working on part 2.",
    "Working on part 3.",
};

struct Walk {
    std::string language; // empty: English
    fs::path root;
    fs::path shots;
    fs::path settingsFile;
    std::string settingsBefore;
    ProcessOutput output;
    double seconds = 0;
    std::string failure;
};

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Every path below the folder, relative to it.
std::set<std::string> entriesBelow(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        found.insert(fs::relative(it->path(), folder).string());
    return found;
}

/// Runs one walk to its end; its output, time and any failure to run are kept in `walk`.
void runWalk(Walk& walk) {
    std::vector<std::string> arguments = {"--snapshot", walk.shots.string()};
    if (!walk.language.empty()) arguments.insert(arguments.end(), {"--language", walk.language});
    const auto program = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "FernbrightMac";
    const auto started = std::chrono::steady_clock::now();
    try {
        walk.output = Subprocess::run(program.string(), arguments, walk.root.string(),
                                      walkEnvironment(walk.root), std::nullopt, walkLimit);
    } catch (const std::exception& error) {
        walk.failure = error.what();
    }
    walk.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

/// What a scanner reads from the picture.
std::string readCode(const fs::path& file) {
    auto output = Subprocess::run("/usr/bin/zbarimg", {"--raw", "-q", file.string()}, std::nullopt,
                                  std::nullopt, std::nullopt, 30);
    auto text = output.text();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

/// The mean lightness of a picture, 0 to 255.
double meanLightness(const fs::path& file) {
    const QImage image = QImage(QString::fromStdString(file.string())).scaled(64, 64);
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += image.pixelColor(x, y).lightness();
    return sum / (image.width() * image.height());
}

void checkWalk(const Walk& walk) {
    SCOPED_TRACE("language " + (walk.language.empty() ? std::string("en") : walk.language));
    ASSERT_EQ(walk.failure, "");
    ASSERT_EQ(walk.output.status, 0) << walk.output.errorText();
    EXPECT_LT(walk.seconds, walkLimit);
    std::cout << "The " << (walk.language.empty() ? "English" : walk.language) << " walk took "
              << int(walk.seconds) << " s.\n";

    // The names of what is present: DeepSeek Harness's shots when it is usable here, the pairing request's
    // when a pairing window opened.
    const auto present = [&](const std::string& name) { return fs::exists(walk.shots / (name + ".png")); };
    std::set<std::string> expected;
    for (const auto& name : Demo::taskShotNames(present("7e-pro-new-task-output")))
        expected.insert(name + ".png");
    for (const auto& name : Demo::appShotNames(present("p3-pairing-request")))
        expected.insert(name + ".png");
    if (!walk.language.empty()) expected.insert("missing-strings-" + walk.language + ".txt");
    EXPECT_EQ(entriesBelow(walk.shots), expected);

    const auto size = [](QSize size) {
        return std::to_string(size.width()) + "×" + std::to_string(size.height());
    };
    for (const auto& name : entriesBelow(walk.shots)) {
        if (!name.ends_with(".png")) continue;
        const auto shot = name.substr(0, name.size() - 4);
        const QImage picture(QString::fromStdString((walk.shots / name).string()));
        EXPECT_TRUE(hasShotSize(shot, picture.size()))
            << shot << " is " << size(picture.size()) << " for " << size(demoShotSize(shot));
    }
    for (const auto& [light, dark] : lightTwins) {
        if (!present(light) || !present(dark)) continue;
        EXPECT_GT(meanLightness(walk.shots / (std::string(light) + ".png")),
                  meanLightness(walk.shots / (std::string(dark) + ".png")) + 40)
            << light << " against " << dark;
    }

    // The pairing code reads back, and it carries the made-up name and addresses only.
    const auto link = readCode(walk.shots / "p2-pairing-code.png");
    EXPECT_TRUE(link.starts_with("fernbright://pair?d=")) << link;
    if (auto offer = PairingOffer::fromLink(link)) {
        EXPECT_EQ(offer->hostName, DemoStage::computerName);
        std::vector<std::string> hosts;
        for (const auto& endpoint : offer->endpoints)
            hosts.push_back(endpoint.host);
        EXPECT_EQ(hosts, DemoStage::phoneAddresses());
    } else {
        ADD_FAILURE() << "no pairing offer in " << link;
    }

    // Nothing of the run is left but the pictures; the user's settings and data are as they were.
    for (const auto& entry : fs::directory_iterator(walk.root))
        EXPECT_FALSE(entry.path().filename().string().starts_with("demo-")) << entry.path();
    EXPECT_EQ(entriesBelow(walk.root / "tmp"), std::set<std::string>{})
        << "the temporary data folder is gone";
    EXPECT_EQ(entriesBelow(walk.root / "share"), std::set<std::string>{})
        << "the user's data folder is untouched";
    EXPECT_EQ(fileText(walk.settingsFile), walk.settingsBefore);
    EXPECT_EQ(entriesBelow(walk.root / "config"),
              (std::set<std::string>{"Fern Bright", "Fern Bright/FernbrightMac.conf"}));

    if (walk.language.empty()) return;
    std::istringstream list(fileText(walk.shots / ("missing-strings-" + walk.language + ".txt")));
    for (std::string line; std::getline(list, line);)
        EXPECT_TRUE(line.empty() || madeUp.contains(line)) << "not translated: " << line;
}

TEST(DemoRun, TheWalkWritesTheNamedPicturesAndLeavesNothingOfItsOwnBehind) {
    std::string pattern = (fs::temp_directory_path() / "fb-demo-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    std::vector<Walk> walks;
    for (const std::string language : {"", "ja", "ko"}) {
        Walk walk;
        walk.language = language;
        walk.root = base / (language.empty() ? "en" : language);
        walk.shots = walk.root / "shots";
        // The user's own settings, which the walk must neither read into its pictures nor change.
        walk.settingsFile = walk.root / "config" / "Fern Bright" / "FernbrightMac.conf";
        fs::create_directories(walk.settingsFile.parent_path());
        walk.settingsBefore = "[General]\nlanguage=ko\nviewMode=expert\nappearance=light\nsidebarWidth=400\n";
        std::ofstream(walk.settingsFile) << walk.settingsBefore;
        walks.push_back(std::move(walk));
    }
    // The three walks at once: each waits for its engine most of the time.
    std::vector<std::future<void>> running;
    for (auto& walk : walks)
        running.push_back(std::async(std::launch::async, [&walk] { runWalk(walk); }));
    for (auto& one : running)
        one.get();
    for (const auto& walk : walks)
        checkWalk(walk);
    // A failed walk's folders stay to be looked at.
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(base, ignored);
}

} // namespace
} // namespace fb::testing_app
