// The list of git's settings decides every setting the installed git documents in the sections the engine's
// commands read. On the git CI installs an undecided setting fails the test; a newer git's new ones are
// named in the output.

#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRunner.hpp"
#include "FBGit/GitSettings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

namespace fb::test {
namespace {

/// The git CI installs, whose documented settings the list must decide.
constexpr std::string_view ciGit = "git version 2.39.";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string gitAnswer(const std::vector<std::string>& arguments) {
    ProcessOutput output =
        Subprocess::run(Git::binary(), arguments, "/", Subprocess::baseEnvironment(), std::nullopt, 60);
    EXPECT_TRUE(output.ok()) << output.errorText();
    return output.text();
}

/// The documented settings of the list's sections.
std::vector<std::string> documented() {
    std::set<std::string> sections;
    for (const std::string& section : Git::Settings::sections())
        sections.insert(lower(section));
    std::vector<std::string> settings;
    for (const std::string& line : Git::pieces(gitAnswer({"help", "--config"}), '\n')) {
        auto dot = line.find('.');
        if (dot != std::string::npos && sections.contains(lower(line.substr(0, dot))))
            settings.push_back(line);
    }
    return settings;
}

/// Fails the test on CI's git, else names them on the output.
void report(const std::string& what, const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string version = Git::trim(gitAnswer({"version"}));
    std::string listed;
    for (const std::string& name : names)
        listed += "\n  " + name;
    if (version.starts_with(ciGit))
        ADD_FAILURE() << what << listed;
    else
        std::cout << "[ NOTE     ] " << version << ": " << what << listed << std::endl;
}

TEST(GitSettings, EverySettingTheEnginesCommandsReadIsDecided) {
    std::vector<std::string> settings = documented();
    ASSERT_GT(settings.size(), 300u) << "git documents fewer settings than it does";
    std::vector<std::string> undecided;
    for (const std::string& setting : settings)
        if (!Git::Settings::decision(setting)) undecided.push_back(setting);
    report("git documents settings the list of git's settings has not decided (GitSettings.cpp):", undecided);

    // A name no documented setting has is a misspelt or outdated row, which decides nothing.
    std::vector<std::string> stale;
    for (const Git::Settings::Decided& row : Git::Settings::all())
        for (const std::string& name : row.names)
            // git-lfs documents its own settings (git-lfs-config(5)), not git help --config.
            if (!lower(name).starts_with("lfs.") &&
                std::none_of(settings.begin(), settings.end(), [&](const std::string& setting) {
                    return Git::Settings::decision(setting) == &row &&
                           (name.ends_with(".*")
                                ? lower(setting).starts_with(lower(name.substr(0, name.size() - 1)))
                                : lower(setting) == lower(name));
                }))
                stale.push_back(name);
    report("the list decides settings git does not document, or that another row decides:", stale);
}

TEST(GitSettings, EachFixedSettingIsOneNameFixedOnce) {
    std::set<std::string> fixed;
    for (const Git::Settings::Decided& row : Git::Settings::all()) {
        if (row.decision != Git::Settings::Decision::fixed) continue;
        ASSERT_EQ(row.names.size(), 1u);
        EXPECT_FALSE(row.names.front().ends_with(".*")) << row.names.front();
        EXPECT_FALSE(row.value.empty()) << row.names.front();
        EXPECT_TRUE(fixed.insert(lower(row.names.front())).second) << row.names.front() << " is fixed twice";
    }
}

} // namespace
} // namespace fb::test
