// The list of git's settings decides every setting the installed git and git-lfs document, in every section.
// On the git and git-lfs CI installs an undecided setting fails the test; a newer one's new settings are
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

/// The git and git-lfs CI installs, whose documented settings the list must decide.
constexpr std::string_view ciGit = "git version 2.39.";
// The closing dot keeps the match to one minor version: git-lfs/3.3.0 starts with this,
// git-lfs/3.30.0 does not.
constexpr std::string_view ciLfs = "git-lfs/3.3.";

/// Settings git reads that `git help --config` does not list (its manual of the command names them).
const std::set<std::string> listedElsewhere = {"reset.quiet"};

// Brings both sides of a comparison to one case, since a setting may be spelt core.quotePath in
// one place and core.quotepath in another, and git does not tell the two apart. The cast to
// unsigned char is needed because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Runs the installed git in the root folder and returns its output as text. A failing call marks
// the test as failed but does not stop it, since EXPECT is used: the caller still gets whatever
// was printed, possibly nothing.
std::string gitAnswer(const std::vector<std::string>& arguments) {
    ProcessOutput output =
        Subprocess::run(Git::binary(), arguments, "/", Subprocess::baseEnvironment(), std::nullopt, 60);
    EXPECT_TRUE(output.ok()) << output.errorText();
    return output.text();
}

/// Every setting git documents, in every section.
std::vector<std::string> documentedByGit() {
    std::vector<std::string> settings;
    // A setting's name has at least one dot (section.name), so a line without one, such as a blank
    // line, is dropped.
    for (const std::string& line : Git::pieces(gitAnswer({"help", "--config"}), '\n'))
        if (line.find('.') != std::string::npos) settings.push_back(line);
    return settings;
}

/// Every setting git-lfs documents: the names that head the items of its manual of settings, where the
/// others stand in descriptions ("lfs.url / remote.<remote>.lfsurl", "core.askpass, GIT_ASKPASS",
/// "remote.\{name}.lfsurl"); the variables of the environment are not settings.
std::vector<std::string> documentedByLfs() {
    std::string manual = gitAnswer({"lfs", "help", "config"});
    // Without this heading the text is not the manual, and the parsing below would find few names
    // or none.
    EXPECT_NE(manual.find("List of options"), std::string::npos)
        << "git-lfs, which scripts/deps.sh installs, prints no manual of its settings: " << manual;
    // A set, because a setting may stand in more than one item; it also gives the names back
    // sorted.
    std::set<std::string> settings;
    for (const std::string& line : Git::pieces(manual, '\n')) {
        if (!line.starts_with("* ")) continue;
        // Traced on "* core.askpass, GIT_ASKPASS": the words are "core.askpass," and
        // "GIT_ASKPASS". The first loses its comma and is kept; the second starts with a capital
        // and is dropped, as is a lone "/" between two names.
        for (std::string word : Git::pieces(line.substr(2), ' ')) {
            while (!word.empty() && word.back() == ',')
                word.pop_back();
            // Turns the manual's escaped braces into angle brackets, as in git's own list:
            // remote.\{name}.lfsurl becomes remote.<name}.lfsurl here and remote.<name>.lfsurl
            // after the replace below. The search ends because each round removes one escaped
            // brace.
            for (auto brace = word.find("\\{"); brace != std::string::npos; brace = word.find("\\{"))
                word.replace(brace, 2, "<");
            std::replace(word.begin(), word.end(), '}', '>');
            if (!word.empty() && std::islower(static_cast<unsigned char>(word.front())) &&
                word.find('.') != std::string::npos)
                settings.insert(word);
        }
    }
    return {settings.begin(), settings.end()};
}

/// Fails the test on what CI installs, else names them on the output.
void report(const std::string& version, std::string_view ci, const std::string& what,
            const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::string listed;
    for (const std::string& name : names)
        listed += "\n  " + name;
    // ADD_FAILURE records the failure without leaving the test, so one run can report undecided
    // settings of git, those of git-lfs and stale names together. With another version the names
    // are printed and nothing fails here.
    if (version.starts_with(ci))
        ADD_FAILURE() << what << listed;
    else
        std::cout << "[ NOTE     ] " << version << ": " << what << listed << std::endl;
}

std::vector<std::string> undecided(const std::vector<std::string>& settings) {
    std::vector<std::string> names;
    for (const std::string& setting : settings)
        if (!Git::Settings::decision(setting)) names.push_back(setting);
    return names;
}

// Compares settings and rows in both directions: first every documented setting must find a row,
// then every name in a row must match a known setting which that same row decides.
TEST(GitSettings, EverySettingGitAndGitLfsDocumentIsDecided) {
    std::string gitVersion = Git::trim(gitAnswer({"version"}));
    std::string lfsVersion = Git::trim(gitAnswer({"lfs", "version"}));
    std::vector<std::string> byGit = documentedByGit(), byLfs = documentedByLfs();
    // If the help output changed its form, the parsers could come back with few names, and the
    // checks below would pass on a nearly empty list. These floors stop the test in that case.
    ASSERT_GT(byGit.size(), 800u) << "git documents fewer settings than it does";
    ASSERT_GT(byLfs.size(), 50u) << "git-lfs documents fewer settings than it does";
    report(gitVersion, ciGit,
           "git documents settings the list of git's settings has not decided (GitSettings.cpp):",
           undecided(byGit));
    report(lfsVersion, ciLfs,
           "git-lfs documents settings the list of git's settings has not decided (GitSettings.cpp):",
           undecided(byLfs));

    // The settings listed elsewhere join only for the search for stale names; the two reports
    // above cover the documented lists alone.
    std::vector<std::string> settings = byGit;
    settings.insert(settings.end(), byLfs.begin(), byLfs.end());
    settings.insert(settings.end(), listedElsewhere.begin(), listedElsewhere.end());

    // A name no documented setting has is a misspelt or outdated row, which decides nothing.
    std::vector<std::pair<std::string, const Git::Settings::Decided*>> decided;
    // Each known name in lower case, with the row that decides it. The pointer is null for an
    // undecided setting, which then matches no row below.
    for (const std::string& setting : settings)
        decided.emplace_back(lower(setting), Git::Settings::decision(setting));
    std::vector<std::string> stale;
    for (const Git::Settings::Decided& row : Git::Settings::all())
        for (const std::string& name : row.names) {
            // A name ending in .* stands for a family. Dropping only the star keeps the dot, so
            // gc.* becomes the prefix "gc.", which gc.auto starts with and gcx.auto does not.
            std::string wanted = lower(name);
            bool family = wanted.ends_with(".*");
            if (family) wanted.pop_back();
            // The name is stale unless some setting both matches it and is decided by this very
            // row. Rows are compared by address, so decision has to point into the same rows that
            // all() yields.
            if (std::none_of(decided.begin(), decided.end(), [&](const auto& entry) {
                    return entry.second == &row &&
                           (family ? entry.first.starts_with(wanted) : entry.first == wanted);
                }))
                stale.push_back(name);
        }
    report(gitVersion, ciGit,
           "the list decides settings git does not document, or that another row decides:", stale);
}

/// Every setting a row fixes, or decides by the options of the engine's command lines, with the test in which
/// the user (or an agent, for what only an agent's checkout could set) sets the opposite and the engine's git
/// does not follow. A family row never decides one of them: without its own row, the setting fails here.
/// Tests of this program are checked to exist; the others are in the service's tests.
using D = Git::Settings::Decision;

// An entry of the table below. The setting is spelt with its placeholders, such as <name>, because
// it is handed to Git::Settings::decision as it stands. The test is the full name googletest gives
// it, Suite.Test, with the prefix and the parameter's name for a parameterised one.
struct Proof {
    std::string setting;
    D decision;
    std::string test;
};

// Several settings may share a test. The decision here must agree with the row's: turning a row
// from fixed into option means changing its entry too, or the test that reads this table fails
// both for the entry and for the row.
const std::vector<Proof> proofs = {
    {"core.quotePath", D::fixed, "GitRunner.FixedOptionsAndEnvironmentWinOverTheCaller"},
    {"commit.gpgSign", D::fixed, "GitSnapshot.CommitsPastHooksSigningAndAMissingIdentity"},
    {"core.bigFileThreshold", D::fixed,
     "GitUserSettings.AFileLargerThanTheEnginesBigFileSizeIsStreamedWhateverTheUsersThreshold"},
    {"gc.auto", D::fixed, "GitPrograms.TheEnginesCommitsStartNoBackgroundUpkeep"},
    {"maintenance.auto", D::fixed, "GitPrograms.TheEnginesCommitsStartNoBackgroundUpkeep"},
    {"submodule.recurse", D::fixed,
     "GitUserSettings.RewindsAndAbandonedMergesLeaveSubmodulesAloneUnderSubmoduleRecurse"},
    {"i18n.commitEncoding", D::fixed, "GitUserSettings.TheEnginesCommitsAreUTF8WhateverTheEncodingSettings"},
    {"i18n.logOutputEncoding", D::fixed,
     "GitLeftoverBranch.AMergesMessageIsReadAsWrittenWhateverTheLogEncoding"},
    {"commit.cleanup", D::fixed, "GitUserSettings.MessagesStayWholeUnderAStrippingCleanup"},
    {"status.showUntrackedFiles", D::fixed,
     "GitUserSettings.NewFilesAreChangesWhateverStatusAndSubmoduleIgnoresSay"},
    {"diff.suppressBlankEmpty", D::fixed, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"log.showSignature", D::fixed,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/AWholeDevelopersGitconfig"},
    {"core.fsmonitor", D::fixed, "GitRunner.FixedOptionsAndEnvironmentWinOverTheCaller"},
    {"core.hooksPath", D::fixed, "GitWorktree.AWorktreeAtAnAgentsWorkRunsNoneOfTheUsersHooks"},
    {"core.sshCommand", D::fixed, "GitGuard.GuardedCallsRunWithAFixedEnvironment"},
    {"protocol.allow", D::fixed, "GitGuard.GuardedCallsRunWithAFixedEnvironment"},
    {"lfs.url", D::fixed, "Hosts/AgentLfsTest.AnAgentsLfsConfigReachesNoHostWhenItsResultIsCheckedOut/Http"},
    {"lfs.skipDownloadErrors", D::fixed,
     "GitLfs.AnAgentsWorkIsCheckedOutWithTheObjectsTheRepositoryHoldsAndPointersForTheRest"},
    {"lfs.standaloneTransferAgent", D::fixed,
     "GitLfs.AnAgentsWorkIsCheckedOutWithTheObjectsTheRepositoryHoldsAndPointersForTheRest"},
    {"core.sparseCheckout", D::fixed,
     "GitWorktree.ATaskWorktreeIsAWholeCheckoutWhateverSparseSettingsTheUsersCheckoutHas"},
    {"merge.verifySignatures", D::fixed,
     "GitMerge.TheUsersMergeSettingsNeitherRefuseNorStopNorRewordTheEnginesMerges"},
    {"rerere.enabled", D::fixed, "GitMerge.AResolutionTheUserRecordedIsNotReplayedUnseen"},
    {"merge.log", D::fixed, "GitMerge.TheUsersMergeSettingsNeitherRefuseNorStopNorRewordTheEnginesMerges"},
    {"branch.<name>.mergeOptions", D::option,
     "GitMerge.TheUsersMergeSettingsNeitherRefuseNorStopNorRewordTheEnginesMerges"},
    {"clean.requireForce", D::option,
     "GitMerge.RewindRestoresTrackedFilesAndDropsUntrackedButNotIgnoredOnes"},
    {"color.ui", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"core.abbrev", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/AWholeDevelopersGitconfig"},
    {"core.whitespace", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/AWholeDevelopersGitconfig"},
    {"diff.wsErrorHighlight", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.<driver>.command", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.external", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.<driver>.textconv", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.algorithm", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.context", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.ignoreSubmodules", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"submodule.<name>.ignore", D::option,
     "GitDiffConfig.ASnapshotTakesASubmodulesMoveWhateverItsIgnoreSays"},
    {"diff.indentHeuristic", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.interHunkContext", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.mnemonicPrefix", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.noprefix", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.orderFile", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"diff.relative", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"status.relativePaths", D::option,
     "GitUserSettings.NewFilesAreChangesWhateverStatusAndSubmoduleIgnoresSay"},
    {"diff.renames", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"status.renames", D::option, "GitUserSettings.NewFilesAreChangesWhateverStatusAndSubmoduleIgnoresSay"},
    {"diff.submodule", D::option, "GitDiffConfig.TheUsersSettingsNeverChangeWhatIsReadFromGit"},
    {"log.decorate", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/AWholeDevelopersGitconfig"},
    {"mailmap.file", D::option, "GitLeftoverBranch.OnlyTheStartsOwnWorkIsTakenOver"},
    {"format.pretty", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/AWholeDevelopersGitconfig"},
    {"pretty.<name>", D::option, "GitLeftoverBranch.OnlyTheStartsOwnWorkIsTakenOver"},
    {"init.templateDir", D::option,
     "GitSubmoduleFilter.TheUsersInitSettingsDoNotShapeTheRepositoryThatListsWhatIsLeftInside"},
    {"init.defaultBranch", D::option,
     "GitSubmoduleFilter.TheUsersInitSettingsDoNotShapeTheRepositoryThatListsWhatIsLeftInside"},
    {"merge.ff", D::option, "GitMerge.AContainedCommitChangesNothingAndAFastForwardStillMakesAMergeCommit"},
    {"merge.stat", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/"
     "MergeStatWithDiffAlgorithmMinimalAndARegeneratedFile"},
    {"pull.twohead", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/PullTwoheadOurs"},
    {"pull.octopus", D::option,
     "Configurations/UserConfigTest.FromAddingTheProjectToReviewAndACombine/PullTwoheadOurs"},
    {"reset.quiet", D::option, "GitMerge.RewindRestoresTrackedFilesAndDropsUntrackedButNotIgnoredOnes"},
    {"protocol.<name>.allow", D::option, "GitRunner.NoTransportStartsWhateverTheRepositorysOwnSettingsAllow"},
};

// Looks the name up in googletest's registry. The total counts take in tests that a filter or a
// DISABLED_ prefix keeps from running, so the answer is the same when only part of the program is
// run.
bool inThisProgram(const std::string& test) {
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *tests.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
            if (std::string(suite.name()) + "." + suite.GetTestInfo(j)->name() == test) return true;
    }
    return false;
}

/// Whether the row names the setting itself (or, for a family it decides by options, the family).
bool namesItself(const Git::Settings::Decided& row, const std::string& setting) {
    // For the row name color.* the last character is cut off, leaving "color.", and color.ui
    // starts with that. The prefix counts only on an option row; a row of another decision has to
    // name the setting in full.
    return std::any_of(row.names.begin(), row.names.end(), [&](const std::string& name) {
        return lower(name) == lower(setting) ||
               (name.ends_with(".*") && row.decision == D::option &&
                lower(setting).starts_with(lower(name.substr(0, name.size() - 1))));
    });
}

TEST(GitSettings, EachSettingTheEngineFixesIsDecidedByItsOwnRowAndProvenAgainstTheOpposite) {
    for (const Proof& proof : proofs) {
        SCOPED_TRACE(proof.setting);
        const Git::Settings::Decided* row = Git::Settings::decision(proof.setting);
        // Has to stop the test, not only fail it, because row is dereferenced from the next check
        // on.
        ASSERT_NE(row, nullptr) << proof.setting << " is decided by no row; its proof: " << proof.test;
        // For a fixed setting, a family row that happens to cover it is not enough: if its own row
        // were lost, the family would still decide it, but no longer fix its value.
        EXPECT_TRUE(row->decision == proof.decision && namesItself(*row, proof.setting))
            << proof.setting << " is decided by the row of " << row->names.front() << " (" << row->why
            << "), not by the row that fixes it; its proof: " << proof.test;
        // Only names that start with Git are looked up. Those under Hosts/ and Configurations/
        // pass without a lookup, so a rename of such a test has to be carried over here by hand.
        EXPECT_TRUE(!proof.test.starts_with("Git") || inThisProgram(proof.test))
            << proof.test << " is no test";
    }
    // A new fixed setting or option comes with its proof.
    for (const Git::Settings::Decided& row : Git::Settings::all()) {
        if (row.decision != D::fixed && row.decision != D::option) continue;
        for (const std::string& name : row.names) {
            // A plain name needs a proof of its own: in a row that lists two names, the proof of
            // one does not count for the other, as the last condition compares the name itself.
            // For a family name, one proof that the row accepts is enough.
            bool proven = std::any_of(proofs.begin(), proofs.end(), [&](const Proof& proof) {
                return proof.decision == row.decision && namesItself(row, proof.setting) &&
                       (lower(proof.setting) == lower(name) || name.ends_with(".*"));
            });
            EXPECT_TRUE(proven) << row.names.front() << ": " << name << " has no test that proves it";
        }
    }
}

TEST(GitSettings, EachFixedSettingIsOneNameFixedOnce) {
    std::set<std::string> fixed;
    for (const Git::Settings::Decided& row : Git::Settings::all()) {
        if (row.decision != Git::Settings::Decision::fixed) continue;
        // Stops on a row with no name, as front() below needs one. Two names are refused as well.
        ASSERT_EQ(row.names.size(), 1u);
        EXPECT_FALSE(row.names.front().ends_with(".*")) << row.names.front();
        EXPECT_FALSE(row.value.empty()) << row.names.front();
        // insert gives false for a name already in the set; lower makes core.quotePath and
        // core.quotepath the same name.
        EXPECT_TRUE(fixed.insert(lower(row.names.front())).second) << row.names.front() << " is fixed twice";
    }
}

} // namespace
} // namespace fb::test
