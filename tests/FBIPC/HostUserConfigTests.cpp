// Git configurations users have, each through the real FernbrightHost from adding the project to two tasks
// in review and a Combine of them: settings of the diff's form (submodule logs and diffs, a failing text
// conversion, prefixes, colour, an external diff, an order file, blank context lines), of merges (signature
// checks, rerere with a recorded resolution, the default strategy, a branch's merge options, the summary of a
// merge under a slow diff algorithm), of commits (encodings, message cleanup, identity), of status
// and submodules, and of the checkout (cone-mode sparse patterns, per-worktree settings). Whatever they
// say, every review shows git's own patch of each file, the Combine holds the work of both tasks, and the
// notes and a Mine group's start over go as without them.

#include "HostProgramFixture.hpp"

#include "FBCore/Slug.hpp"
#include "FBCore/Text.hpp"
#include "tests/FBEngine/MineGroupRequests.hpp"
#include "tests/ScopedVariable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using support::git;
using support::gitText;

const std::string submodulePath = "vendor/lib";

/// A patch from its first hunk (or git's line for a binary file) on, without its closing line breaks: the
/// part of git's section of a file that the review shows.
std::string fromFirstHunk(const std::string& section) {
    std::istringstream in(section);
    std::string kept;
    bool inHunks = false;
    for (std::string line; std::getline(in, line);) {
        inHunks = inHunks || line.starts_with("@@") || line.starts_with("Binary files ");
        if (inHunks) kept += line + "\n";
    }
    while (!kept.empty() && kept.back() == '\n')
        kept.pop_back();
    return kept;
}

std::string withoutClosingBreaks(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

class UserConfigTest;

/// One configuration of a user's: its name, the user's ~/.gitconfig ("$HOME" stands for the home folder),
/// and what else the row sets up (none: the plain repository and tasks).
struct UserConfiguration {
    const char* name;
    const char* gitconfig;
    void (UserConfigTest::*shape)();
};

void PrintTo(const UserConfiguration& configuration, std::ostream* out) {
    *out << configuration.name;
}

class UserConfigTest : public test::HostProgramFixture,
                       public ::testing::WithParamInterface<UserConfiguration> {
public:
    void movedSubmodule();
    void failingTextconv();
    void externalDiff();
    void orderFile();
    void sparseCone();
    void perWorktreeSettings();
    void recordedResolution();
    void wholeGitconfig();
    void mineStartOver();
    void accentedTitles();
    void newFilesLeftBehind();
    void onlyAnEmail();
    void onlyAName();
    void mergeProgramOnThePath();
    void mergeOptionsOurs();
    void mergeOptionsSquashAndSign();
    void regeneratedFile();

protected:
    void SetUp() override {
        HostProgramFixture::SetUp();
        // The test's own git reads none of the user's configuration; the service reads ~/.gitconfig.
        ownGit.emplace("GIT_CONFIG_GLOBAL", "/dev/null");
        repo = makeRepo();
        std::ofstream(repo / "README.md") << "# Project\n\nIntro.\n";
        std::ofstream(repo / "a.txt") << "one\ntwo\nthree\n";
        commitAll("project");
    }

    void commitAll(const std::string& message) {
        git(repo, {"add", "-A"});
        git(repo, {"commit", "-q", "-m", message});
    }
    /// Writes the user's ~/.gitconfig, starts the service as the user's and adds the repository.
    void start(std::string gitconfig) {
        for (auto at = gitconfig.find("$HOME"); at != std::string::npos; at = gitconfig.find("$HOME"))
            gitconfig.replace(at, 5, home.string());
        std::ofstream(home / ".gitconfig") << gitconfig;
        {
            test::ScopedVariable asTheUser("GIT_CONFIG_GLOBAL", std::nullopt);
            launch();
        }
        firstSync();
        project = addProject(repo);
        if (checkCommand.empty()) return;
        for (Project checked : sync().projects) {
            if (checked.id != project) continue;
            checked.testCommand = checkCommand;
            Receipt updated = command(Command{UUID::random(), CommandOp{CommandOp::updateProject{checked}}});
            EXPECT_TRUE(updated.ok) << updated.message;
        }
    }
    /// An executable script in the home folder; its path.
    fs::path homeScript(const std::string& name, const std::string& body) {
        fs::path script = home / name;
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms(0755));
        return script;
    }

    /// The review lists the files git lists between its two commits, each with git's own patch of it. Git's
    /// patch is the one git gives without the user's configuration, in the form the review keeps whatever
    /// that configuration says: no colour, no external diff, no text conversion, a submodule as its two
    /// commits (--submodule=short); prefixes and headers are not part of what the review shows. A file in
    /// `mayBeMarked` (its text conversion fails) may instead be marked as not shown, but never takes the
    /// other files' patches with it. The files are matched by path: their order may follow the user's
    /// order file.
    void expectReviewAsGitShows(const TaskRecord& task) {
        SCOPED_TRACE("the review of " + task.title);
        std::optional<DiffReply> shown = review(task.id);
        if (!shown) return;
        ASSERT_FALSE(shown->live) << "the review is not of the saved result";
        std::vector<std::string> paths;
        for (const FileDiff& file : shown->files)
            paths.push_back(file.path);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(joined(paths, "\n"),
                  gitText(repo, {"diff", "--name-only", "-M", shown->base, shown->head}));
        for (const FileDiff& file : shown->files) {
            std::vector<std::string> arguments = {
                "diff",   "--no-color",  "--no-ext-diff", "--no-textconv", "--submodule=short",
                "-M",     "--unified=3", shown->base,     shown->head,     "--",
                file.path};
            if (!file.oldPath.empty()) arguments.push_back(file.oldPath);
            if (mayBeMarked.contains(file.path) && file.truncated) continue;
            std::string gits = fromFirstHunk(gitText(repo, arguments));
            EXPECT_FALSE(file.truncated) << file.path << " is marked as not shown whole";
            EXPECT_EQ(withoutClosingBreaks(file.patch), gits) << "the patch of " << file.path;
        }
    }
    /// A Combine offered as a conflict in the files of `resolutions`, as git shows a conflict: the user
    /// writes their resolutions there and resumes it. Its record once it has settled again.
    TaskRecord resolvedAndResumed(const TaskRecord& combine) {
        std::vector<std::string> paths;
        for (const auto& [path, content] : resolutions) {
            paths.push_back(path);
            std::ifstream in(fs::path(combine.worktree) / path);
            std::string conflict((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(conflict.find("<<<<<<<"), std::string::npos)
                << path << " holds no conflict: " << conflict;
            std::ofstream(fs::path(combine.worktree) / path) << content << "\n";
            git(combine.worktree, {"add", "--", path});
        }
        EXPECT_NE(combine.note.find("conflict in: " + joined(paths, ", ")), std::string::npos)
            << combine.note;
        Receipt resumed = command(Command{UUID::random(), CommandOp{CommandOp::resume{combine.id}}});
        EXPECT_TRUE(resumed.ok) << resumed.message;
        return settled(combine.id);
    }
    /// Whether a timeline item of the task holds `text` in its text or detail.
    bool noted(const UUID& task, const std::string& text) {
        for (const TimelineItem& item : timeline(task))
            if (item.text.find(text) != std::string::npos || item.detail.find(text) != std::string::npos)
                return true;
        return false;
    }
    MineGroup groupOf(const UUID& id) {
        for (MineGroup& group : sync().groups)
            if (group.id == id) return group;
        return {};
    }
    /// Polls the group until `done` holds for it, or it pauses; the group then.
    MineGroup groupUntil(const UUID& id, const std::function<bool(const MineGroup&)>& done) {
        MineGroup group;
        EXPECT_TRUE(test::eventually([&] { return (group = groupOf(id)).paused || done(group); },
                                     std::chrono::minutes(3), std::chrono::milliseconds(100)))
            << "the group stayed " << rawValue(group.phase) << " (" << group.activity << ")";
        EXPECT_FALSE(group.paused) << group.note;
        return group;
    }
    /// The author and committer of the branch's last commit.
    std::string identityOn(const std::string& branch) {
        return gitText(repo, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", branch});
    }

    /// Makes the user's merge options for the branch the Combine merges into, once it is known.
    void branchMergeOptions(const std::string& options) {
        whileCombineWaits = [this, options](const UUID& combine) {
            TaskRecord waiting = taskOf(combine);
            std::string branch = sync().settings.branchPrefix + Slug::make(waiting.title, 28) + "-" +
                                 waiting.shortID().substr(0, 6);
            std::ofstream(home / ".gitconfig", std::ios::app)
                << "[branch \"" << branch << "\"]\n\tmergeOptions = " << options << "\n";
        };
    }

    /// The file as the branch holds it, without its closing line breaks.
    std::string onBranch(const std::string& branch, const std::string& path) {
        return gitText(repo, {"show", branch + ":" + path});
    }

    std::optional<test::ScopedVariable> ownGit;
    fs::path home = root.path / "home";
    fs::path repo;
    UUID project;
    // What a row may change before the service starts.
    std::string alphaScript =
        "Alpha\n@write README.md=# Project\\n\\nAlpha's intro.\n@write a.txt=one\\ntwo by alpha\\nthree\n";
    std::string bravoScript = "Bravo\n@write b.txt=bravo\n";
    /// What the Combine's branch holds, without closing line breaks.
    std::map<std::string, std::string> combinedFiles = {{"README.md", "# Project\n\nAlpha's intro."},
                                                        {"a.txt", "one\ntwo by alpha\nthree"},
                                                        {"b.txt", "bravo"}};
    std::set<std::string> mayBeMarked;
    /// The project's check command; none when empty.
    std::string checkCommand;
    /// How the user resolves a conflict the Combine may be offered as, without closing line breaks.
    std::map<std::string, std::string> resolutions;
    /// What the row does while the Combine waits in the paused queue, before its worktree is made.
    std::function<void(const UUID& combine)> whileCombineWaits;
    /// The service's login shell, when the row gives it one.
    std::optional<test::ScopedVariable> loginShell;
    /// The row's own checks once both tasks are in review and combined.
    std::function<void(const TaskRecord& alpha, const TaskRecord& combine)> alsoCheck;
};

void UserConfigTest::movedSubmodule() {
    // The submodule's origin has two commits; the project pins the first, and alpha moves it to the second.
    fs::path origin = support::makeRepository(root.path, "lib-origin");
    std::ofstream(origin / "lib.c") << "int lib;\n";
    git(origin, {"add", "-A"});
    git(origin, {"commit", "-q", "-m", "lib"});
    std::string first = gitText(origin, {"rev-parse", "HEAD"});
    std::ofstream(origin / "lib.c") << "int lib = 2;\n";
    git(origin, {"commit", "-q", "-a", "-m", "lib 2"});
    std::string second = gitText(origin, {"rev-parse", "HEAD"});
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), submodulePath});
    git(repo / submodulePath, {"checkout", "-q", first});
    commitAll("lib");
    alphaScript += "@run git -c protocol.file.allow=always submodule update --init && git -C " +
                   submodulePath + " checkout -q " + second + "\n";
    alsoCheck = [this, second](const TaskRecord&, const TaskRecord& combine) {
        EXPECT_EQ(gitText(repo, {"rev-parse", combine.branch + ":" + submodulePath}), second);
    };
}

void UserConfigTest::failingTextconv() {
    // The converter the user's configuration names for *.md is not installed here.
    std::ofstream(home / ".gitattributes") << "*.md diff=md\n";
    mayBeMarked = {"README.md"};
}

void UserConfigTest::wholeGitconfig() {
    fs::create_directories(home / "hooks");
    homeScript("hooks/pre-commit", "echo 'refused by the user hook' >&2; exit 1");
    movedSubmodule();
}

void UserConfigTest::externalDiff() {
    homeScript("external-diff", "echo \"the user's own diff of $1\"");
}

void UserConfigTest::orderFile() {
    std::ofstream(home / "diff-order") << "b.txt\na.txt\n";
}

void UserConfigTest::sparseCone() {
    fs::create_directories(repo / "docs");
    fs::create_directories(repo / "src");
    std::ofstream(repo / "docs" / "guide.md") << "guide\n";
    std::ofstream(repo / "src" / "main.c") << "int main;\n";
    commitAll("docs and src");
    git(repo, {"sparse-checkout", "set", "--cone", "src"});
    // Alpha reads a file outside the user's cone and writes one there.
    alphaScript += "@run cp docs/guide.md docs/copy.md\n@write docs/new.txt=outside the cone\n";
    combinedFiles["docs/copy.md"] = "guide";
    combinedFiles["docs/new.txt"] = "outside the cone";
    alsoCheck = [this](const TaskRecord&, const TaskRecord&) {
        EXPECT_EQ(gitText(repo, {"sparse-checkout", "list"}), "src") << "the user's patterns changed";
        EXPECT_FALSE(fs::exists(repo / "docs")) << "the user's checkout is no longer sparse";
    };
}

void UserConfigTest::perWorktreeSettings() {
    git(repo, {"config", "extensions.worktreeConfig", "true"});
    git(repo, {"config", "--worktree", "core.fileMode", "false"});
    git(repo, {"config", "--worktree", "user.email", "me@work.example"});
    // With the file mode ignored, a file made executable is no change.
    alphaScript += "@run chmod +x a.txt\n";
    alsoCheck = [this](const TaskRecord& alpha, const TaskRecord& combine) {
        for (const std::string& branch : {alpha.branch, combine.branch})
            EXPECT_EQ(gitText(repo, {"log", "-1", "--format=%ae", branch}), "me@work.example") << branch;
        EXPECT_EQ(gitText(repo, {"ls-tree", alpha.branch, "--", "a.txt"}).substr(0, 6), "100644");
    };
}

void UserConfigTest::recordedResolution() {
    // The user once resolved the conflict the two tasks will have in f.txt, and rerere recorded it.
    std::ofstream(repo / "f.txt") << "line\n";
    commitAll("f");
    for (std::string side : {"alpha", "bravo"}) {
        git(repo, {"checkout", "-q", "-b", side, "main"});
        std::ofstream(repo / "f.txt") << side << "\n";
        commitAll(side);
    }
    ProcessOutput merge = Subprocess::run("/usr/bin/git",
                                          {"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c",
                                           "rerere.enabled=true", "merge", "-q", "alpha"},
                                          repo.string(), std::nullopt, std::nullopt, 60);
    ASSERT_TRUE(fs::exists(repo / ".git" / "MERGE_HEAD")) << "no conflict to resolve: " << merge.errorText();
    std::ofstream(repo / "f.txt") << "alpha and bravo\n";
    git(repo, {"-c", "rerere.enabled=true", "commit", "-q", "-a", "--no-edit"});
    ASSERT_TRUE(fs::exists(repo / ".git" / "rr-cache")) << "rerere recorded nothing";
    git(repo, {"checkout", "-q", "main"});
    git(repo, {"branch", "-q", "-D", "alpha", "bravo"});

    // The tasks conflict there as the user's branches did. The Combine either finishes with the recorded
    // resolution or is offered as the conflict it is, and the user resolves it as before.
    alphaScript += "@write f.txt=alpha\n";
    bravoScript += "@write f.txt=bravo\n";
    combinedFiles["f.txt"] = "alpha and bravo";
    resolutions["f.txt"] = "alpha and bravo";
}

void UserConfigTest::mineStartOver() {
    movedSubmodule();
    // The group's combined check leaves a file the group's worktree must lose again.
    checkCommand = "touch check-output";
    alsoCheck = [this](const TaskRecord&, const TaskRecord&) {
        Receipt made = command(Command{
            UUID::random(), CommandOp{CommandOp::createGroup{test::groupRequest(project, "Notes.", 1)}}});
        ASSERT_TRUE(made.ok) << made.message;
        UUID id = made.entity.value_or(UUID{});
        MineGroup review =
            groupUntil(id, [](const MineGroup& g) { return g.phase == MinePhase::userReview; });
        ASSERT_EQ(review.phase, MinePhase::userReview);
        EXPECT_FALSE(fs::exists(fs::path(review.worktree) / "check-output")) << "the check's file stayed";
        Receipt over =
            command(Command{UUID::random(), CommandOp{CommandOp::groupDecide{id, false, "Again.", true}}});
        ASSERT_TRUE(over.ok) << over.message;
        MineGroup again =
            groupUntil(id, [](const MineGroup& g) { return g.round == 2 && g.phase != MinePhase::design; });
        EXPECT_EQ(again.note.find("could not go on"), std::string::npos) << again.note;
    };
}

void UserConfigTest::accentedTitles() {
    alphaScript = "Café naïve\n" + alphaScript;
    alsoCheck = [this](const TaskRecord& alpha, const TaskRecord& combine) {
        for (const std::string& branch : {alpha.branch, combine.branch}) {
            std::string raw = gitText(repo, {"cat-file", "commit", branch});
            EXPECT_EQ(raw.find("\nencoding "), std::string::npos) << raw;
        }
        EXPECT_NE(gitText(repo, {"log", "-1", "--format=%B", alpha.branch}).find("Café naïve"),
                  std::string::npos);
    };
}

void UserConfigTest::newFilesLeftBehind() {
    movedSubmodule();
    checkCommand = "touch check-output";
    alphaScript += "@write " + submodulePath + "/notes.txt=inside the submodule\n";
    auto moved = alsoCheck;
    alsoCheck = [this, moved](const TaskRecord& alpha, const TaskRecord& combine) {
        moved(alpha, combine);
        EXPECT_TRUE(noted(alpha.id, "The checks left uncommitted changes in the worktree."));
        const std::string leftOut = "Changes inside these submodules are not part of the result and stay "
                                    "only in the worktree: " +
                                    submodulePath + ".";
        EXPECT_TRUE(noted(alpha.id, leftOut));
    };
}

void UserConfigTest::onlyAnEmail() {
    alsoCheck = [this](const TaskRecord& alpha, const TaskRecord& combine) {
        for (const std::string& branch : {alpha.branch, combine.branch})
            EXPECT_EQ(identityOn(branch), "Fern Bright <me@home.example>|Fern Bright <me@home.example>");
    };
}

void UserConfigTest::onlyAName() {
    alsoCheck = [this](const TaskRecord& alpha, const TaskRecord& combine) {
        for (const std::string& branch : {alpha.branch, combine.branch})
            EXPECT_EQ(identityOn(branch), "Me <fernbright@localhost>|Me <fernbright@localhost>");
    };
}

void UserConfigTest::mergeProgramOnThePath() {
    // The user's login shell puts ~/bin on the PATH, where a merge strategy named "mark" is installed.
    fs::create_directories(home / "bin");
    homeScript("bin/git-merge-mark", "touch \"$HOME/merge-mark-ran\"; exit 0");
    std::ofstream(home / ".profile") << "PATH=\"$HOME/bin:$PATH\"\nexport PATH\n";
    loginShell.emplace("SHELL", "/bin/sh");
    alsoCheck = [this](const TaskRecord&, const TaskRecord&) {
        EXPECT_FALSE(fs::exists(home / "merge-mark-ran")) << "the engine ran the user's merge program";
    };
}

void UserConfigTest::mergeOptionsOurs() {
    branchMergeOptions("-s ours");
}

void UserConfigTest::mergeOptionsSquashAndSign() {
    branchMergeOptions("--squash -S");
}

void UserConfigTest::regeneratedFile() {
    // JSON lines in a new order: every line is still there, so the minimal algorithm compares each with
    // each. Large enough that it cannot finish a diff of the file within git's time-out.
    std::vector<std::string> lines;
    for (int i = 0; i < 250000; ++i)
        lines.push_back("{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
                        "\",\"value\":" + std::to_string(i * 7 % 1000) + "}\n");
    std::ofstream(repo / "data.jsonl") << joined(lines, "");
    commitAll("data");
    std::shuffle(lines.begin(), lines.end(), std::mt19937(1));
    std::ofstream(home / "regenerated.jsonl") << joined(lines, "");
    alphaScript += "@run cp '" + (home / "regenerated.jsonl").string() + "' data.jsonl\n";
    // Too long a patch to show whole.
    mayBeMarked = {"data.jsonl"};
    alsoCheck = [this](const TaskRecord& alpha, const TaskRecord& combine) {
        EXPECT_EQ(gitText(repo, {"rev-parse", combine.branch + ":data.jsonl"}),
                  gitText(repo, {"rev-parse", alpha.branch + ":data.jsonl"}));
    };
}

TEST_P(UserConfigTest, FromAddingTheProjectToReviewAndACombine) {
    auto began = std::chrono::steady_clock::now();
    if (GetParam().shape) (this->*GetParam().shape)();
    ASSERT_FALSE(HasFatalFailure());
    start(GetParam().gitconfig);
    UUID alphaID = createTask(project, alphaScript + "@say Done.");
    UUID bravoID = createTask(project, bravoScript + "@say Done.");
    TaskRecord alpha = reviewed(alphaID);
    TaskRecord bravo = reviewed(bravoID);
    for (const TaskRecord& task : {alpha, bravo})
        if (task.state == TaskState::reviewReady) expectReviewAsGitShows(task);
    auto pauseQueue = [this](bool paused) {
        Receipt done = command(Command{UUID::random(), CommandOp{CommandOp::setQueuePaused{paused}}});
        EXPECT_TRUE(done.ok) << done.message;
    };
    if (whileCombineWaits) pauseQueue(true);
    if (std::optional<UUID> combineID = combine(project, {alphaID, bravoID})) {
        if (whileCombineWaits) {
            whileCombineWaits(*combineID);
            pauseQueue(false);
        }
        TaskRecord both = settled(*combineID);
        if (!resolutions.empty() && both.state == TaskState::attention) both = resolvedAndResumed(both);
        EXPECT_EQ(rawValue(both.state), rawValue(TaskState::reviewReady)) << both.title << ": " << both.note;
        if (both.state == TaskState::reviewReady) {
            expectReviewAsGitShows(both);
            for (const auto& [path, content] : combinedFiles)
                EXPECT_EQ(onBranch(both.branch, path), content) << path << " in the Combine's result";
            if (alsoCheck) alsoCheck(alpha, both);
        }
    }

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::ostringstream shown;
    shown << std::fixed << std::setprecision(1) << seconds;
    RecordProperty("seconds", shown.str());
    std::cout << "[ TIME     ] " << GetParam().name << ": " << shown.str() << " s" << std::endl;
    EXPECT_EQ(terminate(), 0);
}

// What "the review's patches equal git's" means for each row, beside what every row checks (the paths and
// patches of each review, the files of the Combine's result):
const UserConfiguration configurations[] = {
    // The moved submodule shows as git's short form, its two commits; README.md's and a.txt's patches are
    // whole beside it.
    {"DiffSubmoduleLogWithAMovedSubmodule", "[diff]\n\tsubmodule = log\n", &UserConfigTest::movedSubmodule},
    {"DiffSubmoduleDiffWithAMovedSubmodule", "[diff]\n\tsubmodule = diff\n", &UserConfigTest::movedSubmodule},
    // The moved submodule is in the result, so it is in the review, in git's short form.
    {"DiffIgnoreSubmodulesAllWithAMovedSubmodule", "[diff]\n\tignoreSubmodules = all\n",
     &UserConfigTest::movedSubmodule},
    // README.md as git shows it without conversion, or marked as not shown; a.txt's and b.txt's patches
    // whole.
    {"TextconvThatFailsForMarkdown",
     "[core]\n\tattributesFile = $HOME/.gitattributes\n[diff \"md\"]\n\ttextconv = fb-missing-md2txt\n",
     &UserConfigTest::failingTextconv},
    // The prefixes stand only in the headers the review leaves out: the patches are git's.
    {"DiffNoprefix", "[diff]\n\tnoprefix = true\n", nullptr},
    {"DiffMnemonicPrefix", "[diff]\n\tmnemonicPrefix = true\n", nullptr},
    // No colour codes in the patches.
    {"ColorUiAlways", "[color]\n\tui = always\n", nullptr},
    // Git's own patches, not what the user's diff program prints.
    {"DiffExternal", "[diff]\n\texternal = $HOME/external-diff\n", &UserConfigTest::externalDiff},
    // Each file's patch is git's, whichever order the review lists them in.
    {"DiffOrderFile", "[diff]\n\torderFile = $HOME/diff-order\n", &UserConfigTest::orderFile},
    // The file written outside the cone is saved, reviewed with git's patch and combined; the user's
    // checkout keeps its patterns.
    {"ConeModeSparseCheckoutWithAFileWrittenOutsideTheCone", "", &UserConfigTest::sparseCone},
    // Git's patches, with no change of mode for a file made executable; the commits carry the email of the
    // user's checkout.
    {"WorktreeConfigWithFileModeOffAndAnEmail", "[user]\n\tname = Me\n\temail = me@home.example\n",
     &UserConfigTest::perWorktreeSettings},
    // The Combine's merges are the engine's own, unsigned: its review is git's diff from the base to them.
    {"MergeVerifySignatures", "[merge]\n\tverifySignatures = true\n", nullptr},
    // The Combine's review is git's diff from the base to the merge holding the recorded resolution.
    {"RerereWithAutoUpdateAndARecordedResolution", "[rerere]\n\tenabled = true\n\tautoUpdate = true\n",
     &UserConfigTest::recordedResolution},
    // A Mine group's start over and the rewind after its combined check leave the submodule alone.
    {"SubmoduleRecurseWithAMineStartOver", "[submodule]\n\trecurse = true\n", &UserConfigTest::mineStartOver},
    // The engine's commits hold UTF-8 and say so.
    {"I18nEncodingsLatin1", "[i18n]\n\tcommitEncoding = ISO-8859-1\n\tlogOutputEncoding = ISO-8859-1\n",
     &UserConfigTest::accentedTitles},
    // The check's new file and the new file inside the submodule are noted.
    {"StatusShowUntrackedFilesNoWithNewFiles", "[status]\n\tshowUntrackedFiles = no\n",
     &UserConfigTest::newFilesLeftBehind},
    {"DiffIgnoreSubmodulesAllWithNewFiles", "[diff]\n\tignoreSubmodules = all\n",
     &UserConfigTest::newFilesLeftBehind},
    // Blank context lines keep their space, as git shows them.
    {"DiffSuppressBlankEmpty", "[diff]\n\tsuppressBlankEmpty = true\n", nullptr},
    // No line of the engine's messages is taken for a comment.
    {"CommitCleanupStripWithCommentCharC", "[commit]\n\tcleanup = strip\n[core]\n\tcommentChar = C\n",
     nullptr},
    // The user's part of the identity, the fallback for the rest.
    {"UseConfigOnlyWithOnlyAnEmail", "[user]\n\tuseConfigOnly = true\n\temail = me@home.example\n",
     &UserConfigTest::onlyAnEmail},
    {"UseConfigOnlyWithOnlyAName", "[user]\n\tuseConfigOnly = true\n\tname = Me\n",
     &UserConfigTest::onlyAName},
    // The Combine's merges are the engine's own: both tasks' work, never the "ours" strategy's nothing, nor
    // the user's strategy program found on the PATH.
    {"PullTwoheadOurs", "[pull]\n\ttwohead = ours\n", nullptr},
    {"PullTwoheadMarkWithAProgramOnThePath", "[pull]\n\ttwohead = mark\n",
     &UserConfigTest::mergeProgramOnThePath},
    // The merge options of the Combine's branch are not read: no strategy that drops the work, no squash
    // left uncommitted, no signature asked for with no way to sign.
    {"BranchMergeOptionsOurs", "", &UserConfigTest::mergeOptionsOurs},
    {"BranchMergeOptionsSquashAndSign", "[gpg]\n\tprogram = $HOME/no-gpg\n",
     &UserConfigTest::mergeOptionsSquashAndSign},
    // A regenerated file beside a new one combines without the summary of changed files the minimal
    // algorithm cannot make in time; the file is marked as too long to show whole.
    {"MergeStatWithDiffAlgorithmMinimalAndARegeneratedFile",
     "[merge]\n\tstat = true\n[diff]\n\talgorithm = minimal\n", &UserConfigTest::regeneratedFile},
    // A developer's whole ~/.gitconfig at once, a moved submodule beside the files: every setting that
    // shapes what git prints or how it commits, merges and checks out, with signing asked for and no way to
    // sign, and a hook folder whose pre-commit refuses.
    {"AWholeDevelopersGitconfig",
     "[user]\n\tname = Dev\n\temail = dev@home.example\n"
     "[init]\n\tdefaultBranch = trunk\n"
     "[core]\n\tautocrlf = input\n\twhitespace = trailing-space\n\tquotePath = true\n"
     "\thooksPath = $HOME/hooks\n\tpager = less -R\n"
     "[color]\n\tui = always\n"
     "[diff]\n\talgorithm = histogram\n\tcolorMoved = zebra\n\tmnemonicPrefix = true\n\trenames = copies\n"
     "\tsubmodule = log\n\tcontext = 10\n\tinterHunkContext = 5\n\tindentHeuristic = false\n"
     "[merge]\n\tconflictStyle = zdiff3\n\tlog = true\n\tverifySignatures = true\n"
     "[rerere]\n\tenabled = true\n\tautoUpdate = true\n"
     "[commit]\n\tverbose = true\n\tgpgSign = true\n"
     "[gpg]\n\tprogram = $HOME/no-gpg\n"
     "[log]\n\tshowSignature = true\n\tdecorate = full\n\tabbrevCommit = true\n"
     "[format]\n\tpretty = oneline\n"
     "[status]\n\tshort = true\n\tbranch = true\n\tshowUntrackedFiles = all\n\tsubmoduleSummary = true\n"
     "[submodule]\n\trecurse = true\n"
     "[pull]\n\trebase = true\n"
     "[push]\n\tautoSetupRemote = true\n"
     "[fetch]\n\tprune = true\n"
     "[branch]\n\tsort = -committerdate\n\tautoSetupRebase = always\n"
     "[advice]\n\tdetachedHead = false\n",
     &UserConfigTest::wholeGitconfig},
};

INSTANTIATE_TEST_SUITE_P(Configurations, UserConfigTest, ::testing::ValuesIn(configurations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fb
