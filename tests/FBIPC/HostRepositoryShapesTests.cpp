// Repositories as users bring them, each through the real FernbrightHost from adding the project to
// tasks in review and a Combine of two of them: Git LFS with its filter in the system, user or
// repository configuration; post-checkout hooks that refuse, take their time or need much memory;
// submodules with untracked content, with an edit inside, or not initialised; the user's own commit
// waiting in its editor while a start is killed; and files whose names are not UTF-8.

#include "HeldCheckout.hpp"
#include "HostProgramFixture.hpp"

#include "tests/ScopedVariable.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <iomanip>
#include <iostream>
#include <sstream>

extern char** environ;

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::git;
using support::gitText;
using ::testing::Contains;
using ::testing::Not;

const std::string lfsPointerStart = "version https://git-lfs.github.com/spec/v1\n";
const std::string refusal = "refusing, run make setup first";
const std::string submodule = "vendor/lib";
/// The demo agent's command that checks out the submodule in its worktree, from its origin beside it.
const std::string initSubmodule = "@run git -c protocol.file.allow=always submodule update --init\n";

/// A demo agent's script that writes only a note of its own.
std::string writesNote(const std::string& name) {
    return "@write notes-" + name + ".txt=Hello\n@say Done.";
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

/// This process's environment with `name` set to `value`.
Environment environmentWith(const std::string& name, const std::string& value) {
    Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    environment[name] = value;
    return environment;
}

class RepositoryShapeTest;

/// One shape of repository: its name and how a row plays it.
struct RepositoryShape {
    const char* name;
    void (RepositoryShapeTest::*play)();
};

void PrintTo(const RepositoryShape& shape, std::ostream* out) {
    *out << shape.name;
}

class RepositoryShapeTest : public test::HostProgramFixture,
                            public ::testing::WithParamInterface<RepositoryShape> {
public:
    void lfsInSystemConfig() { lfs({"lfs", "install", "--system", "--skip-repo"}, root.path); }
    void lfsInUserConfig() { lfs({"lfs", "install", "--skip-repo"}, root.path); }
    void lfsInRepositoryConfig() { lfs({"lfs", "install", "--local"}, repo); }
    void refusingHook();
    void slowHook();
    void hungryHook();
    void submoduleWithUntrackedContent() { submoduleRow("/build.o=object", true, false); }
    void submoduleWithAnEditInside() { submoduleRow("/lib.c=int changed;", true, true); }
    void uninitialisedSubmoduleWithAFile() { submoduleRow("/new.txt=new", false, true); }
    void usersCommitThroughAKilledStart();
    void namesNotUTF8();

protected:
    void SetUp() override {
        HostProgramFixture::SetUp();
        // The service's system-wide git configuration is a file of this test, empty unless a row fills it.
        std::ofstream(systemConfig.string());
        noSystemVariable.emplace("GIT_CONFIG_NOSYSTEM", std::nullopt);
        systemVariable.emplace("GIT_CONFIG_SYSTEM", systemConfig.string());
        repo = makeRepo();
    }

    /// Starts the service and adds the repository as its project.
    void start() {
        launch();
        firstSync();
        project = addProject(repo);
    }
    UUID task(const std::string& script) { return createTask(project, script); }
    TaskRecord combined(const std::vector<UUID>& ids) { return HostProgramFixture::combined(project, ids); }
    /// The paths the task's review lists.
    std::vector<std::string> reviewPaths(const UUID& id) {
        std::vector<std::string> paths;
        if (std::optional<DiffReply> shown = review(id))
            for (const FileDiff& file : shown->files)
                paths.push_back(file.path);
        return paths;
    }
    /// What the task's branches and worktree folders are named after.
    std::string nameOf(const UUID& id) {
        std::string name = taskOf(id).shortID().substr(0, 6);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    }
    /// The branches and worktree folders of the repository named after a task, sorted.
    std::vector<std::string> leftOf(const std::string& name) {
        std::vector<std::string> found;
        for (const std::string& branch :
             nonEmptyLines(gitText(repo, {"branch", "--format=%(refname:short)"})))
            if (branch.find(name) != std::string::npos) found.push_back(branch);
        for (const std::string& line : nonEmptyLines(gitText(repo, {"worktree", "list", "--porcelain"})))
            if (line.starts_with("worktree ") && line.find(name) != std::string::npos)
                found.push_back(line.substr(9));
        std::sort(found.begin(), found.end());
        return found;
    }
    /// Whether the task's note or one of its system items holds `text`.
    bool says(const UUID& id, const std::string& text) {
        if (taskOf(id).note.find(text) != std::string::npos) return true;
        auto items = timeline(id);
        return std::any_of(items.begin(), items.end(), [&](const TimelineItem& item) {
            return item.kind == ItemKind::system && item.text.find(text) != std::string::npos;
        });
    }
    /// Makes post-checkout a hook of the repository with this body.
    void postCheckout(const std::string& body) {
        fs::path hook = repo / ".git" / "hooks" / "post-checkout";
        std::ofstream(hook) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(hook, fs::perms(0755));
    }
    void expectPointer(const std::string& branch) {
        std::string blob = gitText(repo, {"cat-file", "-p", branch + ":data1.bin"});
        EXPECT_TRUE(blob.starts_with(lfsPointerStart))
            << branch << " holds " << blob.size() << " bytes of data1.bin, not its LFS pointer";
    }

    /// Git LFS set up with `install` (run in `folder`), data1.bin tracked and committed as a pointer;
    /// tasks that write only notes keep the pointer, and so does their Combine.
    void lfs(std::vector<std::string> install, const fs::path& folder);
    /// A submodule at `submodule`; a task whose only work is to write `file` ("/path=content") into it,
    /// and two that also write a note, combined. With `initialised`, each first checks the submodule
    /// out. Every task reaches review; with `leftOut`, each says that what it wrote there is not part of
    /// its result.
    void submoduleRow(const std::string& file, bool initialised, bool leftOut);

    fs::path systemConfig = root.path / "system-gitconfig";
    std::optional<test::ScopedVariable> noSystemVariable;
    std::optional<test::ScopedVariable> systemVariable;
    fs::path repo;
    UUID project;
};

void RepositoryShapeTest::lfs(std::vector<std::string> install, const fs::path& folder) {
    git(folder, std::move(install));
    git(repo, {"lfs", "track", "*.bin"});
    std::string content;
    for (int i = 0; content.size() < 300'000; ++i)
        content += "sample " + std::to_string(i) + "\n";
    std::ofstream(repo / "data1.bin", std::ios::binary) << content;
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "data"});
    ASSERT_TRUE(gitText(repo, {"cat-file", "-p", "HEAD:data1.bin"}).starts_with(lfsPointerStart))
        << "the repository holds no LFS pointer";

    start();
    UUID alpha = task(writesNote("alpha"));
    UUID bravo = task(writesNote("bravo"));
    for (const UUID& id : {alpha, bravo}) {
        TaskRecord done = reviewed(id);
        // The worktree holds the content, as a checkout in a terminal does.
        std::error_code ignored;
        EXPECT_EQ(fs::file_size(fs::path(done.worktree) / "data1.bin", ignored), content.size());
        expectPointer(done.branch);
        EXPECT_THAT(reviewPaths(id), Not(Contains("data1.bin")));
    }
    TaskRecord both = combined({alpha, bravo});
    if (both.branch.empty()) return;
    expectPointer(both.branch);
    EXPECT_THAT(reviewPaths(both.id), Not(Contains("data1.bin")));
}

void RepositoryShapeTest::refusingHook() {
    fs::path setUp = root.path / "setup-done";
    postCheckout("[ -e '" + setUp.string() + "' ] && exit 0\necho '" + refusal + "' >&2\nexit 1");
    start();
    UUID alpha = task(writesNote("alpha"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        TaskRecord failed = settled(alpha);
        EXPECT_EQ(rawValue(failed.state), rawValue(TaskState::failed)) << failed.note;
        EXPECT_EQ(failed.attempt, attempt);
        EXPECT_THAT(failed.note, ::testing::HasSubstr(refusal));
        // The failed start took away the worktree and branch it made.
        EXPECT_THAT(leftOf(nameOf(alpha)), ::testing::IsEmpty()) << "after attempt " << attempt;
        if (attempt == 2) break;
        Receipt retried = command(Command{UUID::random(), CommandOp{CommandOp::retry{alpha}}});
        ASSERT_TRUE(retried.ok) << retried.message;
    }

    // The user runs the setup; the next Retry starts on a clean slate and gets through.
    std::ofstream(setUp.string());
    Receipt retried = command(Command{UUID::random(), CommandOp{CommandOp::retry{alpha}}});
    ASSERT_TRUE(retried.ok) << retried.message;
    TaskRecord done = reviewed(alpha);
    std::vector<std::string> own{done.branch, done.worktree};
    std::sort(own.begin(), own.end());
    EXPECT_EQ(leftOf(nameOf(alpha)), own);
    UUID bravo = task(writesNote("bravo"));
    reviewed(bravo);
    combined({alpha, bravo});

    std::string name = nameOf(alpha);
    Receipt deleted = command(Command{UUID::random(), CommandOp{CommandOp::deleteTask{alpha, true, true}}});
    ASSERT_TRUE(deleted.ok) << deleted.message;
    EXPECT_THAT(leftOf(name), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(done.worktree));
}

void RepositoryShapeTest::slowHook() {
    // The first checkout takes 30 seconds, as a hook that installs dependencies does.
    fs::path began = root.path / "hook-began";
    fs::path ended = root.path / "hook-ended";
    postCheckout("[ -e '" + began.string() + "' ] && exit 0\ntouch '" + began.string() +
                 "'\nsleep 30\ntouch '" + ended.string() + "'");
    start();
    UUID alpha = task(writesNote("alpha"));
    UUID bravo = task(writesNote("bravo"));
    reviewed(alpha);
    EXPECT_TRUE(fs::exists(ended)) << "the hook did not run to its end";
    reviewed(bravo);
    combined({alpha, bravo});
}

void RepositoryShapeTest::hungryHook() {
    fs::path mapped = root.path / "mapped";
    postCheckout("'" + test::program("address-space-probe") + "' && touch '" + mapped.string() + "'");
    start();
    UUID alpha = task(writesNote("alpha"));
    UUID bravo = task(writesNote("bravo"));
    reviewed(alpha);
    EXPECT_TRUE(fs::exists(mapped)) << "the hook's program did not get its memory";
    reviewed(bravo);
    combined({alpha, bravo});
}

void RepositoryShapeTest::submoduleRow(const std::string& file, bool initialised, bool leftOut) {
    fs::path origin = support::makeRepository(root.path, "lib-origin");
    std::ofstream(origin / "lib.c") << "int lib;\n";
    git(origin, {"add", "-A"});
    git(origin, {"commit", "-q", "-m", "lib"});
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), submodule});
    git(repo, {"commit", "-q", "-m", "lib"});

    start();
    std::string first = initialised ? initSubmodule : "";
    std::string inside = "@write " + submodule + file + "\n";
    UUID only = task(first + inside + "@say Done.");
    UUID alpha = task(first + inside + writesNote("alpha"));
    UUID bravo = task(first + inside + writesNote("bravo"));
    for (const UUID& id : {only, alpha, bravo}) {
        TaskRecord done = reviewed(id);
        if (initialised) {
            EXPECT_TRUE(fs::exists(fs::path(done.worktree) / submodule / ".git"))
                << "the agent did not check the submodule out";
        }
        if (leftOut) {
            EXPECT_TRUE(says(id, submodule)) << "nothing says what was left out";
        }
    }
    combined({alpha, bravo});
}

void RepositoryShapeTest::usersCommitThroughAKilledStart() {
    test::HeldCheckout checkout(root.path, repo);
    start();
    checkout.hold("");
    UUID alpha = task(writesNote("alpha"));
    ASSERT_TRUE(checkout.awaitHeld());

    // While the start hangs, the user commits a change of their own and is still writing its message.
    std::ofstream(repo / "README") << "hello again\n";
    fs::path editing = root.path / "editing";
    fs::path written = root.path / "message-written";
    std::string editor = root.script(
        "editor.sh",
        "touch '" + editing.string() + "'\ni=0\nwhile [ ! -e '" + written.string() +
            "' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\necho \"The user's commit\" > \"$1\"");
    auto committing = std::async(std::launch::async, [&] {
        return Subprocess::run("/usr/bin/git",
                               {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-a"},
                               repo.string(), environmentWith("GIT_EDITOR", editor), std::nullopt, 180);
    });
    ASSERT_TRUE(test::eventually([&] { return fs::exists(editing); }, 60s));
    fs::path lock = repo / ".git" / "index.lock";
    ASSERT_TRUE(fs::exists(lock));

    killAndRestart();
    reviewed(alpha);
    EXPECT_TRUE(fs::exists(lock)) << "the user's index lock was removed";

    std::ofstream(written.string());
    ProcessOutput commit = committing.get();
    EXPECT_EQ(commit.status, 0) << commit.errorText();
    EXPECT_EQ(gitText(repo, {"log", "-1", "--format=%s"}), "The user's commit");
    EXPECT_EQ(gitText(repo, {"show", "HEAD:README"}), "hello again");

    UUID bravo = task(writesNote("bravo"));
    reviewed(bravo);
    combined({alpha, bravo});
}

void RepositoryShapeTest::namesNotUTF8() {
    start();
    // Latin-1 names, as old archives hold (decoded as UTF-8 both read "lat\uFFFD.txt"); the script is ASCII.
    UUID id = task("@run printf 'one\\n' > \"$(printf 'lat\\351.txt')\" && printf 'two\\n' > \"$(printf "
                   "'lat\\350.txt')\" && printf 'ok\\n' > ok.txt\n@say Done.");
    TaskRecord done = reviewed(id);
    ASSERT_TRUE(done.result);
    EXPECT_EQ(done.result->files, 3);
    EXPECT_EQ(done.result->additions, 3);
    EXPECT_FALSE(says(id, "could not compare")) << "a file was left not counted";
    // The commit holds the names' own bytes.
    ProcessOutput tree = Subprocess::run("/usr/bin/git", {"ls-tree", "-z", "--name-only", done.branch},
                                         repo.string(), std::nullopt, std::nullopt, 30);
    EXPECT_EQ(std::string(tree.stdout.begin(), tree.stdout.end()),
              std::string_view("README\0lat\xe8.txt\0lat\xe9.txt\0ok.txt\0", 32));

    std::optional<DiffReply> shown = review(id);
    ASSERT_TRUE(shown);
    std::vector<std::pair<std::string, std::string>> files;
    for (const FileDiff& file : shown->files) {
        files.emplace_back(file.path, file.patch);
        EXPECT_FALSE(file.uncounted) << file.path;
        EXPECT_EQ(file.additions, 1) << file.path;
    }
    EXPECT_EQ(files,
              (std::vector<std::pair<std::string, std::string>>{{"\"lat\\350.txt\"", "@@ -0,0 +1 @@\n+two"},
                                                                {"\"lat\\351.txt\"", "@@ -0,0 +1 @@\n+one"},
                                                                {"ok.txt", "@@ -0,0 +1 @@\n+ok\n"}}));
}

TEST_P(RepositoryShapeTest, FromAddingTheProjectToReviewAndACombine) {
    auto began = std::chrono::steady_clock::now();
    (this->*GetParam().play)();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::ostringstream shown;
    shown << std::fixed << std::setprecision(1) << seconds;
    RecordProperty("seconds", shown.str());
    std::cout << "[ TIME     ] " << GetParam().name << ": " << shown.str() << " s" << std::endl;
    EXPECT_EQ(terminate(), 0);
}

const RepositoryShape shapes[] = {
    {"LfsFilterInTheSystemConfig", &RepositoryShapeTest::lfsInSystemConfig},
    {"LfsFilterInTheUserConfig", &RepositoryShapeTest::lfsInUserConfig},
    {"LfsFilterInTheRepositoryConfig", &RepositoryShapeTest::lfsInRepositoryConfig},
    {"PostCheckoutHookThatRefuses", &RepositoryShapeTest::refusingHook},
    {"PostCheckoutHookThatTakes30Seconds", &RepositoryShapeTest::slowHook},
    {"PostCheckoutHookNeeding1point5GBOfAddressSpace", &RepositoryShapeTest::hungryHook},
    {"SubmoduleWithUntrackedContentOnly", &RepositoryShapeTest::submoduleWithUntrackedContent},
    {"SubmoduleWithAnEditInside", &RepositoryShapeTest::submoduleWithAnEditInside},
    {"UninitialisedSubmoduleWithAFileInItsFolder", &RepositoryShapeTest::uninitialisedSubmoduleWithAFile},
    {"UsersCommitInItsEditorThroughAKilledStart", &RepositoryShapeTest::usersCommitThroughAKilledStart},
    {"FilesWhoseNamesAreNotUTF8", &RepositoryShapeTest::namesNotUTF8},
};

INSTANTIATE_TEST_SUITE_P(Shapes, RepositoryShapeTest, ::testing::ValuesIn(shapes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fb
