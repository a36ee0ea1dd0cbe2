/*
 * Checks the sandbox that agents run in, from the text it is built from to what a process inside
 * can really do. Some tests compare the profile, parameters and command line that a Cage yields,
 * or the Git folders it picks from hand-written pointer files, without starting anything. One runs
 * the tool with arguments it must refuse. The CageLauncher tests run shell scripts or small
 * programs under the real tool, compare the printed transcript with the expected one and, in many
 * cases, look at the same folders from outside afterwards. These need bubblewrap to work on the
 * machine and are skipped otherwise.
 */
#include "FBAgents/Cage.hpp"
#include "FBAgents/Gate.hpp"
#include "FBCore/Subprocess.hpp"

#include "tests/TempFolder.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fb {
namespace {

using P = Cage::Parameter;

// The profile of a cage without grants, which the next tests extend to build their expected text.
// Each broad deny comes before the allow that narrows it, so the order matters as much as the
// wording. A string literal here is not always a line: the nine lines are counted by the \n
// characters.
const std::string emptyProfile =
    "(version 1)\n"
    "(allow default)\n"
    "(deny file-write*)\n"
    "(allow file-write* (literal \"/dev/null\") (literal \"/dev/zero\") (literal \"/dev/tty\") "
    "(literal \"/dev/ptmx\") (literal \"/dev/dtracehelper\")\n"
    "  (regex #\"^/dev/ttys[0-9]+$\") (regex #\"^/dev/fd/[0-9]+$\"))\n"
    "(deny network-outbound)\n"
    "(allow network-outbound (literal \"/private/var/run/mDNSResponder\") (literal "
    "\"/private/var/run/syslog\"))\n"
    "(deny network-inbound)\n"
    "(allow network-inbound (local unix-socket) (local ip \"localhost:*\"))\n";

// The comparison is exact, so a change to the fixed rules must be made in emptyProfile as well.
TEST(Cage, EmptyProfileIsNineLinesWithoutParameters) {
    auto profile = Cage{}.profile();
    EXPECT_EQ(profile.text, emptyProfile);
    EXPECT_TRUE(profile.parameters.empty());

    // With no parameters there is no -D at all: the program follows the profile directly, and its
    // own arguments come last and unchanged.
    auto command = Cage{}.wrap("/usr/bin/agent", {"acp", "--flag"});
    EXPECT_EQ(command.executable, Cage::tool());
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{"-p", emptyProfile, "/usr/bin/agent", "acp", "--flag"}));
}

// Paths and ports travel as named values while the text refers to them by name, so no path given
// by the caller has to be written into the profile. The one file yields two parameters, the path
// and the path with .lock, because git updates a ref by writing the .lock file and renaming it
// over the ref.
TEST(Cage, FoldersFilesAndPortsAreNumberedParameters) {
    Cage cage{{"/nowhere/work"}, {"/nowhere/refs/heads/fern/a"}, {4100, 4200}};
    auto profile = cage.profile();
    EXPECT_EQ(profile.parameters, (std::vector<P>{{"W0", "/nowhere/work"},
                                                  {"F1", "/nowhere/refs/heads/fern/a"},
                                                  {"F2", "/nowhere/refs/heads/fern/a.lock"},
                                                  {"P0", "localhost:4100"},
                                                  {"P1", "localhost:4200"}}));
    std::string expected = emptyProfile;
    // The write grants go in front of the first network rule, which puts them after the general
    // deny on writing. The socket and port grants are appended at the very end, after the network
    // denials.
    expected.insert(expected.find("(deny network-outbound)"),
                    "(allow file-write* (subpath (param \"W0\")))\n"
                    "(allow file-write* (literal (param \"F1\")) (literal (param \"F2\")))\n");
    expected += "(allow network-outbound (remote unix-socket (subpath (param \"W0\"))))\n"
                "(allow network-outbound (remote ip (param \"P0\")))\n"
                "(allow network-outbound (remote ip (param \"P1\")))\n";
    EXPECT_EQ(profile.text, expected);

    auto command = cage.wrap("/bin/agent", {"x"});
    // Every parameter becomes two arguments, -D and NAME=value, in the order of the list: port
    // 4100 arrives as "-D", "P0=localhost:4100". All of them stand between the profile and the
    // program, since what follows the program belongs to the program.
    EXPECT_EQ(
        command.arguments,
        (std::vector<std::string>{"-p", expected, "-D", "W0=/nowhere/work", "-D",
                                  "F1=/nowhere/refs/heads/fern/a", "-D", "F2=/nowhere/refs/heads/fern/a.lock",
                                  "-D", "P0=localhost:4100", "-D", "P1=localhost:4200", "/bin/agent", "x"}));
}

// Granting the root would make the whole file system writable, so "/" and the empty string must
// yield no parameter rather than a wide one.
TEST(Cage, WritableSpellingsAreKeptOnceAndNeverTheRoot) {
    struct Case {
        std::vector<std::string> writable;
        std::vector<P> expected;
    };
    // In the first case the trailing slash goes and the /private spelling is added as a second
    // parameter. In the last, /nowhere/a/../b normalises to /nowhere/b, the same as the second
    // entry, so three entries leave two parameters, numbered W0 and W1 without a gap.
    const Case cases[] = {
        {{"/tmp/fern-cage-x/"}, {{"W0", "/tmp/fern-cage-x"}, {"W1", "/private/tmp/fern-cage-x"}}},
        {{"/", ""}, {}},
        {{"/nowhere/a/../b", "/nowhere/b", "/nowhere/./c"}, {{"W0", "/nowhere/b"}, {"W1", "/nowhere/c"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ((Cage{c.writable, {}, {}}.profile().parameters), c.expected);
}

TEST(Cage, SpellingsResolveSymbolicLinks) {
    test::TempFolder temp;
    std::filesystem::create_directories(temp / "real");
    std::filesystem::create_directory_symlink(temp / "real", temp / "link");
    // The folder sub does not exist, so the link has to be resolved in the part of the path that
    // does, with the rest kept as it is.
    auto spellings = Cage::spellings(temp / "link/sub");
    // Asserted rather than expected, because the two lines below index into the list. The path as
    // given comes first and the resolved one second; further spellings are allowed.
    ASSERT_GE(spellings.size(), 2u);
    EXPECT_EQ(spellings[0], temp / "link/sub");
    EXPECT_EQ(spellings[1], temp / "real/sub");
}

// Writes the few files that tie a linked worktree to its repository by hand, without running git,
// so a test can also make them disagree. Each test gets a fresh temporary folder.
class CageGit : public ::testing::Test {
protected:
    test::TempFolder temp;
    std::string tree() const { return temp / "tree"; }
};

TEST_F(CageGit, LinkedWorktreeGivesItsGitFolderButNoRefsOrObjects) {
    // Three files make the link. The .git file in the worktree names its folder in the repository,
    // commondir there leads to the shared Git folder, and gitdir points back at the worktree's
    // .git file. The relative paths count from the folder of the file that holds them: ../.. from
    // repo/.git/worktrees/tree is repo/.git.
    temp.write("tree/.git", "gitdir: ../repo/.git/worktrees/tree\n");
    temp.write("repo/.git/worktrees/tree/commondir", "../..\n");
    temp.write("repo/.git/worktrees/tree/gitdir", tree() + "/.git\n");
    auto locations = Cage::gitFolders(tree());
    EXPECT_EQ(locations.folders, (std::vector<std::string>{temp / "repo/.git/worktrees/tree"}));
    EXPECT_EQ(locations.common, temp / "repo/.git");

    // The same layout with absolute paths and no newline at the end, both of which must be read
    // alike. The / binds tighter than the +, so the path is complete before it is appended to
    // "gitdir: ".
    temp.write("abs/.git", "gitdir: " + temp / "repo/.git/worktrees/abs");
    temp.write("repo/.git/worktrees/abs/commondir", temp / "repo/.git");
    temp.write("repo/.git/worktrees/abs/gitdir", temp / "abs/.git");
    EXPECT_EQ(Cage::gitFolders(temp / "abs").common, temp / "repo/.git");
}

TEST_F(CageGit, TheRepositorysListDecidesWhichGitFolderIsGranted) {
    temp.write("repo/.git/worktrees/tree/commondir", "../..");
    temp.write("repo/.git/worktrees/tree/gitdir", tree() + "/.git");
    temp.write("repo/.git/worktrees/other/commondir", "../..");
    temp.write("repo/.git/worktrees/other/gitdir", temp / "other/.git");
    // A pointer rewritten to another worktree's Git folder still gets this worktree's own.
    temp.write("tree/.git", "gitdir: " + temp / "repo/.git/worktrees/other");
    // The worktree's own pointer lies where an agent may write, so it only leads to the
    // repository. There the entry whose gitdir names tree/.git is chosen, which is worktrees/tree
    // although the pointer says worktrees/other.
    EXPECT_EQ(Cage::gitFolders(tree()).folders,
              (std::vector<std::string>{temp / "repo/.git/worktrees/tree"}));
    // A worktree the repository does not list gets nothing.
    temp.write("stray/.git", "gitdir: " + temp / "repo/.git/worktrees/tree");
    // The pointer leads to a real entry, but that entry's gitdir names tree/.git, and no other
    // names stray/.git. The shared folder is withheld too, not just the worktree's own.
    auto stray = Cage::gitFolders(temp / "stray");
    EXPECT_TRUE(stray.folders.empty() && !stray.common);
}

TEST_F(CageGit, MainWorktreeOrMissingPiecesGiveNothing) {
    // In a main worktree .git is a folder and not a pointer file, so there is nothing to follow.
    std::filesystem::create_directories(tree() + "/.git");
    auto main = Cage::gitFolders(tree());
    EXPECT_TRUE(main.folders.empty() && !main.common);

    temp.write("other/.git", "not a pointer");
    EXPECT_TRUE(Cage::gitFolders(temp / "other").folders.empty());

    // A pointer to a folder that is no linked worktree's (no common folder to ask).
    temp.write("third/.git", "gitdir: " + temp / "home/.ssh");
    // The pointer back is correct here, so the missing commondir alone must be enough to refuse
    // the folder.
    temp.write("home/.ssh/gitdir", temp / "third/.git");
    auto noCommon = Cage::gitFolders(temp / "third");
    EXPECT_TRUE(noCommon.folders.empty());
    EXPECT_FALSE(noCommon.common);
}

TEST_F(CageGit, ATasksCageByAccess) {
    temp.write("tree/.git", "gitdir: " + temp / "repo/.git/worktrees/tree");
    temp.write("repo/.git/worktrees/tree/commondir", "../..");
    temp.write("repo/.git/worktrees/tree/gitdir", tree() + "/.git");
    AgentLaunch launch;
    launch.directory = tree();
    launch.branch = "fern/task";
    launch.dataDirectory = temp / "data";

    auto cage = Cage::forTask(launch, {4100});
    // The order counts in this comparison: the scratch folders first, then the worktree.
    auto expected = Cage::scratch();
    expected.push_back(tree());
    EXPECT_EQ(cage.writable, expected);
    EXPECT_TRUE(cage.files.empty());
    EXPECT_EQ(cage.ports, (std::vector<int>{4100}));
    EXPECT_EQ(cage.hidden, (std::vector<std::string>{temp / "data"}));
    // The worktree's Git folder and the repository's objects are held apart from the writable
    // list, because the agent's writes to them must not reach the real ones.
    EXPECT_EQ(cage.git, (Cage::Git{temp / "repo/.git/worktrees/tree", temp / "repo/.git/objects"}));

    auto command = cage.wrap("/bin/agent", {"acp"});
    // Six arguments cover --data with one value, --git with two, and the word --own, whose values
    // are not compared here.
    std::vector<std::string> front(command.arguments.begin(), command.arguments.begin() + 6);
    // Then, without a home, a cache of the session's own.
    EXPECT_EQ(front,
              (std::vector<std::string>{"--data", temp / "data", "--git", temp / "repo/.git/worktrees/tree",
                                        temp / "repo/.git/objects", "--own"}));

    // With read-only access the worktree moves from the writable to the readable folders, joined
    // by the whole shared Git folder. The git pair is then unset, as there is nothing to stage or
    // commit. The data directory stays hidden either way.
    launch.access = AccessMode::readOnly;
    auto readOnly = Cage::forTask(launch, {4100});
    EXPECT_EQ(readOnly.writable, Cage::scratch());
    EXPECT_EQ(readOnly.readable, (std::vector<std::string>{tree(), temp / "repo/.git"}));
    EXPECT_FALSE(readOnly.git);
    EXPECT_EQ(readOnly.hidden, cage.hidden);
}

TEST(Cage, TheAgentsOwnCacheTakesThePlaceOfTheUsers) {
    AgentLaunch launch;
    launch.kind = AgentKind::dsh;
    launch.access = AccessMode::readOnly;
    launch.home = "/data/agents";
    // A relative XDG_CACHE_HOME is passed over, as the XDG rules ask, so the place falls back to
    // .cache below HOME. What appears there comes from the agent's home, in a folder named after
    // its kind: /data/agents/dsh/cache.
    launch.environment = {{"HOME", "/home/someone"}, {"XDG_CACHE_HOME", "relative/cache"}};
    auto cage = Cage::forTask(launch, {});
    EXPECT_EQ(cage.own, (std::vector<Cage::Own>{{"/home/someone/.cache", "/data/agents/dsh/cache"}}));
    EXPECT_EQ(cage.writable, Cage::scratch()) << "the user's cache is not among the writable folders";
    cage.own.push_back({"/home/someone/.tool", "", {"auth.json", "settings"}});
    auto command = cage.wrap("/bin/agent", {});
    auto option = std::find(command.arguments.begin(), command.arguments.end(), "--own");
    ASSERT_NE(option, command.arguments.end());
    // Each --own takes exactly three values: the place, what is shown there, and a list of names
    // joined with slashes. An empty one is still passed as an empty string, or the next values
    // would shift. The seven arguments compared are three values, the second --own and its three
    // values.
    EXPECT_EQ(std::vector<std::string>(option + 1, option + 8),
              (std::vector<std::string>{"/home/someone/.cache", "/data/agents/dsh/cache", "", "--own",
                                        "/home/someone/.tool", "", "auth.json/settings"}));

    launch.kind = AgentKind::opencode;
    // An absolute path is taken instead of the one below HOME, and loses its trailing slash.
    launch.environment["XDG_CACHE_HOME"] = "/var/cache/someone/";
    EXPECT_EQ(Cage::forTask(launch, {}).own,
              (std::vector<Cage::Own>{{"/var/cache/someone", "/data/agents/opencode/cache"}}));

    launch.home.clear();
    EXPECT_EQ(Cage::forTask(launch, {}).own, (std::vector<Cage::Own>{{"/var/cache/someone", ""}}))
        << "no home of its own, a cache of the session's own";
}

TEST(Cage, ScratchAndFreePort) {
    auto scratch = Cage::scratch();
    ASSERT_GE(scratch.size(), 1u);
    EXPECT_EQ(scratch[0], "/tmp");
    // When the system's temporary folder is /tmp itself it must not be listed twice; when it is
    // another folder it must not be listed at all.
    EXPECT_EQ(std::count(scratch.begin(), scratch.end(), std::filesystem::temp_directory_path().string()),
              std::filesystem::temp_directory_path() == "/tmp" ? 1 : 0);
    auto port = Cage::freePort();
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0);
    EXPECT_LE(*port, 65535);
}

TEST(CageTool, RefusesParametersItCannotEnforce) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each case breaks one rule and leaves the rest of the command line sound where it can, so the
    // message shows which check refused. A parameter the tool does not know has to stop the start:
    // passing over it would run the program with a grant or limit nobody applied.
    const Case cases[] = {
        {{"-p", "(version 1)", "-D", "Q=1", "/bin/true"}, "The parameter Q is unknown."},
        {{"-p", "(version 1)", "-D", "P0=example.com:80", "/bin/true"},
         "The parameter P0=example.com:80 names no loopback port."},
        {{"-D", "W0=/nowhere", "/bin/true"}, "No profile was given with -p."},
        {{"-p", "(version 1)"}, "No program was given."},
        {{"--gates", "", "-p", "(version 1)", "/bin/true"}, "--gates needs a folder."},
    };
    for (const auto& c : cases) {
        auto output =
            Subprocess::run(Cage::tool(), c.arguments, std::nullopt, Environment{}, std::nullopt, 30);
        EXPECT_EQ(output.status, 64);
        EXPECT_NE(output.errorText().find(c.message), std::string::npos) << output.errorText();
    }
}

// Under the launcher. The folders live in /var/tmp: the sandbox gives the agent a private /tmp, so
// only folders outside it show whether the rest of the file system is really read-only.
class CageLauncher : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test's body from running. The three folders stand in for the
    // work folder, the user's home and the runtime folder, so a script that gets further than it
    // should touches nothing of the real user's.
    void SetUp() override {
        if (!Cage::isAvailable()) GTEST_SKIP() << "bubblewrap cannot make user namespaces on this machine";
        for (const char* folder : {"work", "home", "run"})
            std::filesystem::create_directories(root / folder);
    }
    /// The environment the launcher runs with.
    Environment environment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", root / "home"}, {"XDG_RUNTIME_DIR", root / "run"}};
    }
    /// Runs the script with bash under the cage, started in `directory` (else the work folder).
    ProcessOutput run(const Cage& cage, const std::string& script, std::string directory = "") {
        // The whole script is one argument to bash, so it needs no quoting here; paths put into it
        // are read by the shell, though.
        auto command = cage.wrap("/bin/bash", {"-c", script});
        return Subprocess::run(command.executable, command.arguments,
                               directory.empty() ? root / "work" : directory, environment(), std::nullopt,
                               60);
    }

    // Runs git outside the cage, to prepare a repository or to see afterwards what became of it.
    // The identity is given on the command line, so commits work on a machine where none is
    // configured. The text returned keeps its final newline. Failure is an EXPECT because gtest's
    // ASSERT cannot be used in a function that returns a value.
    std::string git(const std::string& directory, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"-C",          directory, "-c",
                                        "user.name=T", "-c",      "user.email=t@example.com"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto output = Subprocess::run("/usr/bin/git", all, std::nullopt, std::nullopt, std::nullopt, 30);
        EXPECT_TRUE(output.ok()) << output.errorText();
        return output.text();
    }

    test::TempFolder root{"/var/tmp"};
};

TEST_F(CageLauncher, WritesOnlyBelowWritableFolders) {
    // Named after the test's own random folder, so that a file found in the real /tmp afterwards
    // could only come from this run.
    std::string scratch = "/tmp/" + root.path.filename().string();
    // Each attempt prints one word, and which word tells how it went, so the output reads as a
    // transcript in the order of the script.
    auto output = run(Cage{{root / "work"}, {}, {}},
                      "echo a > work-file && echo wrote; echo b > \"$HOME/home-file\" || echo refused; "
                      "echo c > /dev/null && echo devices; echo d > " +
                          scratch + " && echo tmp");
    EXPECT_EQ(output.text(), "wrote\nrefused\ndevices\ntmp\n") << output.errorText();
    EXPECT_TRUE(std::filesystem::exists(root / "work/work-file"));
    EXPECT_FALSE(std::filesystem::exists(root / "home/home-file"));
    EXPECT_FALSE(std::filesystem::exists(scratch)); // the sandbox's /tmp is its own
}

TEST_F(CageLauncher, MakesNoPipeOrSocketFileInTheWorktreeOrAnywhere) {
    // A pipe where git reads .gitattributes would hold every git command of the engine there.
    auto output =
        run(Cage{{root / "work"}, {}, {}},
            "mkfifo .gitattributes 2>/dev/null && echo fifo; mkfifo /tmp/p 2>/dev/null && echo tmp; "
            "python3 -c 'import os, stat; os.mknod(\"sock\", stat.S_IFSOCK | 0o600)' 2>/dev/null "
            "&& echo socket; echo text > .gitattributes && echo regular");
    // The refused attempts print nothing, as their errors are discarded. The last one must print:
    // it shows that the folder does take ordinary files and that the kind of file was what failed.
    EXPECT_EQ(output.text(), "regular\n") << output.errorText();
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "work/.gitattributes"));
    EXPECT_FALSE(std::filesystem::exists(root / "work/sock"));
}

TEST_F(CageLauncher, StartsNothingWhereAFileOfAWorktreesGitFolderItHoldsIsALinkOrAPipe) {
    // A mount over a link holds its target, not the name the agent could then replace.
    struct Case {
        const char* file;
        bool pipe;
    };
    const Case cases[] = {{"config.worktree", false}, {"HEAD", false}, {"config.worktree", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.pipe ? " pipe" : " link"));
        std::string folder = root / ("git" + std::to_string(++n));
        std::filesystem::create_directories(folder);
        // These three regular files make the folder look like a worktree's Git folder, so that
        // only the file replaced below is out of place.
        for (const char* pointer : {"commondir", "gitdir", "HEAD"})
            std::ofstream(folder + "/" + pointer) << "pointer\n";
        std::string file = folder + "/" + c.file;
        // Making a link or a pipe fails where the name is taken, as it is for HEAD. For
        // config.worktree there is nothing to remove, which is no error.
        std::filesystem::remove(file);
        if (c.pipe)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(root / "work/elsewhere", file);
        auto output = run(Cage{{root / "work", folder}, {}, {}}, "touch ran");
        // The refusal has to come before the program starts: the message names the file, and the
        // missing "ran" shows that the script did not run even though its folder was writable.
        EXPECT_EQ(output.status, 126);
        EXPECT_NE(output.errorText().find(file + " is a link or a special file"), std::string::npos)
            << output.errorText();
        EXPECT_FALSE(std::filesystem::exists(root / "work/ran"));
    }
}

TEST_F(CageLauncher, HidesTheRuntimeFolderAndTheDataDirectoryButTheAgentsOwn) {
    std::filesystem::create_directories(root / "data/agents/opencode");
    std::ofstream(root / "data/fernbright.sqlite") << "store";
    std::ofstream(root / "run/bus") << "socket";
    // The cage names no hidden folder here, so the data directory must be recognised from the
    // grant that lies inside it. The first ls prints nothing, the second shows just the way down
    // to the grant and not the store, and the grant itself stays writable.
    auto output = run(Cage{{root / "data/agents/opencode"}, {}, {}},
                      "ls \"$XDG_RUNTIME_DIR\"; ls " + root / "data" + "; echo x > " +
                          root / "data/agents/opencode/own" + " && echo own");
    EXPECT_EQ(output.text(), "agents\nown\n") << output.errorText();
}

TEST_F(CageLauncher, SeesItsOwnCacheKeptAcrossSessionsInPlaceOfTheUsers) {
    std::filesystem::create_directories(root / "home/.cache/tool");
    std::ofstream(root / "home/.cache/tool/data") << "another tool's";
    Cage cage{{}, {}, {}};
    // The folder in the agent's home does not exist yet; the launcher has to make it, and the
    // check at the end wants it open to its owner alone.
    cage.own = {{root / "home/.cache", root / "data/agents/dsh/cache"}};
    auto first =
        run(cage, "ls -A \"$HOME/.cache\"; cat \"$HOME/.cache/tool/data\" 2>/dev/null || echo unseen; "
                  "echo mine > \"$HOME/.cache/own\" && echo wrote");
    // The ls prints nothing because the new cache is empty, so the transcript starts with
    // "unseen".
    EXPECT_EQ(first.text(), "unseen\nwrote\n") << first.errorText();
    // A second, separate sandbox reads what the first one wrote, which shows that the file lies in
    // the agent's folder and not in memory. The user's real cache must still be without it.
    auto second = run(cage, "cat \"$HOME/.cache/own\"");
    EXPECT_EQ(second.text(), "mine\n") << second.errorText();
    EXPECT_FALSE(std::filesystem::exists(root / "home/.cache/own"));
    EXPECT_EQ(
        (std::filesystem::status(root / "data/agents/dsh/cache").permissions() & std::filesystem::perms::all),
        std::filesystem::perms::owner_all);
}

TEST_F(CageLauncher, ItsGitFolderAndNewObjectsAreItsOwnInMemoryAndGoneWithIt) {
    std::string repo = root / "repo", tree = root / "tree";
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    std::ofstream(repo + "/README") << "hello\n";
    git(repo, {"add", "README"});
    git(repo, {"commit", "-q", "-m", "start"});
    git(repo, {"worktree", "add", "-q", "-b", "fern/task", tree});
    std::string readme = git(repo, {"rev-parse", "HEAD:README"});
    // The newline from git has to go before the hash becomes part of a path. A loose object lies
    // in a folder named after the first two digits: a hash ce01... is the file objects/ce/01...
    readme.pop_back();
    std::string loose = repo + "/.git/objects/" + readme.substr(0, 2) + "/" + readme.substr(2);
    std::string folder = repo + "/.git/worktrees/tree";
    // Maps every path below the Git folder to its size, with 0 for what is not a regular file, so
    // a file added, removed or resized by the agent makes the two maps differ.
    auto listing = [&] {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(repo + "/.git"))
            files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        return files;
    };
    auto before = listing();

    AgentLaunch launch;
    launch.directory = tree;
    launch.branch = "fern/task";
    // status refreshes its copy of the index, add writes that copy and the new blob beside the
    // repository's objects, commit cannot move the branch; nothing of it is seen outside.
    auto output =
        run(Cage::forTask(launch, {}),
            "cd " + tree +
                " && echo x > f && git status --porcelain && git add f && git ls-files f && "
                "git cat-file -e $(git hash-object f) && echo staged; "
                "git -c user.name=A -c user.email=a@b commit -qm work 2>&1 | grep -o 'Read-only file "
                "system' | head -1; git show HEAD:README; chmod u+w " +
                loose + " 2>/dev/null; echo changed > " + loose +
                " 2>/dev/null || echo 'object kept'; echo y > .git || echo pointer; "
                "echo 'ref: refs/heads/main' > " +
                folder + "/HEAD 2>/dev/null || echo head; echo x > " + folder +
                "/MERGE_HEAD && truncate -s 4G " + folder + "/logs/HEAD 2>/dev/null; echo planted; git -C " +
                repo + " branch other 2>/dev/null || echo branches");
    // One line per step: the new file is untracked, then in the index, then stored as an object.
    // The commit fails, old objects can be read but not changed, and neither the pointer, HEAD nor
    // the branches can be written. "planted" is printed whatever happens, so that step is judged
    // by the listing below.
    EXPECT_EQ(output.text(), "?? f\nf\nstaged\nRead-only file system\nhello\nobject kept\npointer\nhead\n"
                             "planted\nbranches\n")
        << output.errorText();

    EXPECT_EQ(listing(), before);
    // The file itself is in the real worktree, but outside the cage it is still untracked: the
    // staging went away with the session.
    EXPECT_EQ(git(tree, {"status", "--porcelain"}), "?? f\n");
    EXPECT_EQ(git(repo, {"rev-parse", "fern/task"}), git(repo, {"rev-parse", "main"}));
    EXPECT_EQ(git(repo, {"cat-file", "-p", readme}), "hello\n");
}

TEST_F(CageLauncher, EachFolderInMemoryRefusesWritesPastItsSizeAndTogetherTheyStayWellBelowTheMemory) {
    std::string repo = root / "repo", tree = root / "tree";
    std::filesystem::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    std::ofstream(repo + "/README") << "hello\n";
    git(repo, {"add", "README"});
    git(repo, {"commit", "-q", "-m", "start"});
    git(repo, {"worktree", "add", "-q", "-b", "fern/task", tree});
    const std::uint64_t memory = std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    // Without a home of its own, the agent's cache is the session's own too, in memory.
    AgentLaunch launch;
    launch.directory = tree;
    launch.branch = "fern/task";
    launch.environment = {{"HOME", root / "home"}};
    // The script fills these in this order and the loop below reads the results back in the same
    // order, so both must go on using this list.
    const std::vector<std::string> folders = {
        "/tmp",      "/dev/shm", repo + "/.git/worktrees/tree", repo + "/.git/objects", root / "home/.cache",
        root / "run"};
    // A folder larger than a quarter of the memory is not filled: that alone fails.
    std::string script = "fill() { size=$(( $(stat -f -c '%b*%S' \"$1\") )); if [ $size -gt " +
                         std::to_string(memory / 4) +
                         " ]; then echo \"$1 $size unbounded\"; return; fi; "
                         "error=$(head -c $((size + 1048576)) /dev/zero 2>&1 > \"$1/fill\"); "
                         "case \"$error\" in *'No space left on device'*) outcome=full;; "
                         "*'Permission denied'*) outcome=refused;; *) outcome=wrote;; esac; "
                         "rm -f \"$1/fill\"; echo \"$1 $size $outcome\"; }; ";
    for (const auto& folder : folders)
        script += "fill '" + folder + "'; ";
    script += "echo x > /dev/planted 2>/dev/null && echo 'dev written' || echo 'dev refused'";
    auto output = run(Cage::forTask(launch, {}), script);

    std::istringstream lines(output.text());
    std::uint64_t together = 0;
    for (const auto& folder : folders) {
        std::string at, outcome;
        std::uint64_t size = 0;
        // Splits a line such as "/tmp 1048576 full" at its spaces, which works because the
        // folders' paths contain none. A folder that was too large gives "unbounded" and fails the
        // check on the outcome.
        lines >> at >> size >> outcome;
        EXPECT_EQ(at, folder) << output.errorText();
        // Landlock, where the kernel has it, refuses a hidden folder before it fills.
        bool hidden = folder == root / "run";
        EXPECT_TRUE(outcome == "full" || (hidden && outcome == "refused")) << folder << ": " << outcome;
        together += size;
    }
    // Each folder may pass on its own and the sum still be too much, as an agent can fill them all
    // at once.
    EXPECT_LE(together, memory / 4) << "together against the machine's " << memory;
    std::string dev;
    // The last extraction stops in front of the newline. Without skipping it, getline would return
    // an empty string instead of the final line, which is read whole because it contains a space.
    std::getline(lines >> std::ws, dev);
    EXPECT_EQ(dev, "dev refused");
    EXPECT_EQ(git(tree, {"status", "--porcelain"}), "");
}

TEST_F(CageLauncher, AReadOnlyTaskStartsInItsWorktreeAndReadsItWhereverItLiesButChangesNothing) {
    // Below /tmp, which is private inside, and below the data directory, which is hidden inside.
    test::TempFolder privateTmp("/tmp");
    std::filesystem::create_directories(root / "data");
    std::ofstream(root / "data/fernbright.sqlite") << "store";
    std::filesystem::create_directories(root / "store");
    std::ofstream(root / "store/host.lock") << "";
    for (const std::string& base : {privateTmp.path.string(), root / "data/trees"}) {
        SCOPED_TRACE(base);
        std::string repo = base + "/repo", tree = base + "/tree";
        std::filesystem::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        std::ofstream(repo + "/README") << "hello\n";
        git(repo, {"add", "README"});
        git(repo, {"commit", "-q", "-m", "start"});
        git(repo, {"worktree", "add", "-q", "-b", "fern/task", tree});

        AgentLaunch launch;
        launch.directory = tree;
        launch.branch = "fern/task";
        launch.access = AccessMode::readOnly;
        launch.dataDirectory = root / "data";
        auto output = run(Cage::forTask(launch, {}),
                          "pwd; cat README; git status --short --branch; echo x > planted 2>/dev/null || "
                          "echo refused; git -c user.name=A -c user.email=a@b commit -q --allow-empty -m x "
                          "2>/dev/null || echo 'no commit'",
                          tree);
        // The pwd shows that the worktree appears under its real path, although a private or
        // hidden folder lies above it. Reading the status works without write access, while the
        // new file and even an empty commit are refused.
        EXPECT_EQ(output.text(), tree + "\nhello\n## fern/task\nrefused\nno commit\n") << output.errorText();
        EXPECT_FALSE(std::filesystem::exists(tree + "/planted"));
        EXPECT_EQ(git(repo, {"rev-parse", "fern/task"}), git(repo, {"rev-parse", "main"}));
    }
}

TEST_F(CageLauncher, StartsAProgramReachedThroughLinkedFoldersWhereTheCageHides) {
    // Below /tmp, which is private inside: the links on the way to the program are there as they are
    // outside, so each resolves from where it lies.
    test::TempFolder privateTmp("/tmp");
    const auto& at = privateTmp.path;
    std::filesystem::create_directories(at / "real/lib");
    std::filesystem::create_directories(at / "real/bin");
    std::filesystem::create_directories(at / "links");
    std::filesystem::create_directories(at / "home");
    // The script prints $0, so the output also shows that the program was started by the path
    // asked for and not by the one its links resolve to.
    std::ofstream(at / "real/lib/tool") << "#!/bin/sh\necho \"ran $0\"\n";
    std::filesystem::permissions(at / "real/lib/tool", std::filesystem::perms::owner_all);
    // The relative links count from the folder they lie in. home/bin/tool goes through
    // ../links/bin and ../real/bin to the link ../lib/tool and ends at real/lib/tool, so every
    // step must exist inside for the program to be found.
    std::filesystem::create_symlink("../lib/tool", at / "real/bin/tool");
    std::filesystem::create_symlink("../real/bin", at / "links/bin");
    std::filesystem::create_symlink("../links/bin", at / "home/bin");
    std::filesystem::create_symlink(at / "real/lib", at / "home/lib");
    // Where a folder it was given to read shows the machine's links, they are not made again.
    Cage reading{{root / "work"}, {}, {}};
    reading.readable = {at / "real"};
    // Two cages and four paths give eight runs, from the longest chain of links down to the plain
    // file.
    for (const auto& cage : {Cage{{root / "work"}, {}, {}}, reading})
        for (const std::string program :
             {at / "home/bin/tool", at / "home/lib/tool", at / "real/bin/tool", at / "real/lib/tool"}) {
            auto command = cage.wrap(program, {});
            auto output = Subprocess::run(command.executable, command.arguments, root / "work", environment(),
                                          std::nullopt, 60);
            EXPECT_EQ(output.text(), "ran " + program + "\n") << output.errorText();
            EXPECT_EQ(output.status, 0);
        }
}

TEST_F(CageLauncher, SaysWhereTheAgentFindsSomethingOtherThanTheMachinesFiles) {
    test::TempFolder privateTmp("/tmp");
    std::filesystem::create_directories(root / "data");
    std::ofstream(root / "data/fernbright.sqlite") << "store";
    std::filesystem::create_directories(root / "store");
    std::ofstream(root / "store/host.lock") << "";
    // One folder and whether the agent finds something other than the machine's files there.
    struct Case {
        std::string folder;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {root / "elsewhere", false},
        {privateTmp.path / "other", true},
        {privateTmp.path / "work", false}, // a worktree below /tmp is shown where it is
        {root / "data", true},
        {root / "data/agents/opencode", false},
        {root / "home/.cache/tool", true},
        {root / "gates", true},
        {root / "run", true},               // the user's runtime folder
        {root / "store", true},             // a data directory found above a grant
        {root / "store/agents/dsh", false}, // the grant
    };
    Cage cage{
        {"/tmp", privateTmp.path / "work", root / "data/agents/opencode", root / "store/agents/dsh"}, {}, {}};
    cage.hidden = {root / "data"};
    cage.own = {{root / "home/.cache", root / "data/agents/opencode/cache"}};
    cage.gates = root / "gates";
    std::string script;
    // The markers are written outside before the cage starts, so "unseen" means that the cage
    // covers the folder and not that the file was missing.
    for (const auto& c : cases) {
        std::filesystem::create_directories(c.folder);
        std::ofstream(c.folder + "/marker") << "seen\n";
        script += "cat '" + c.folder + "/marker' 2>/dev/null || echo unseen; ";
    }
    auto output = run(cage, script);
    std::string expected;
    for (const auto& c : cases) {
        // The answer of hides() and what the script really saw are held against the same table, so
        // neither can change without the other. The second check asks about a pattern below a
        // folder that does not exist.
        EXPECT_EQ(cage.hides(c.folder, environment()), c.hidden) << c.folder;
        EXPECT_EQ(cage.hides(c.folder + "/deeper/*", environment()), c.hidden) << c.folder;
        expected += c.hidden ? "unseen\n" : "seen\n";
    }
    EXPECT_EQ(output.text(), expected) << output.errorText();
    EXPECT_FALSE(cage.hides("/", environment())) << "what lies elsewhere is seen";
}

TEST_F(CageLauncher, ReachesTheGateButNoOtherLoopbackPort) {
    asio::io_context context;
    // Without the guard, run() could return before the gate's coroutine is handed to it, and the
    // get() below would wait for ever. The loop needs a thread of its own for the same reason:
    // get() blocks this one.
    auto work = asio::make_work_guard(context);
    std::thread loop([&] { context.run(); });
    auto gate =
        asio::co_spawn(context,
                       Gate::open(
                           std::nullopt, [](std::string, int) -> asio::awaitable<bool> { co_return false; },
                           {}, root / "gates"),
                       asio::use_future)
            .get();
    // What else lies in the gates' folder (the service's socket) stays out of sight.
    std::ofstream(root / "gates/service.sock") << "socket";
    // Port 0 lets the system choose a free one. Something really listens there, so a failed
    // connection from inside is the cage's doing and not that of a closed port.
    asio::ip::tcp::acceptor outside(context, {asio::ip::address_v4::loopback(), 0});
    std::string gatePort = std::to_string(gate->port()),
                otherPort = std::to_string(outside.local_endpoint().port());

    // The folder is the one the gate opened in, whatever the cage's own environment names.
    Cage cage{{root / "work"}, {}, {gate->port()}};
    cage.gates = gate->folder();
    // Bash opens the connections itself through /dev/tcp. The request carries no authorization, so
    // an answer of 407 proves that the gate was reached without needing a tunnel. The second
    // attempt runs in a subshell, which keeps its error message out of the output.
    auto output =
        run(cage, "exec 3<>/dev/tcp/127.0.0.1/" + gatePort +
                      " && printf 'CONNECT example.org:443 HTTP/1.1\\r\\n\\r\\n' >&3 && head -1 <&3; "
                      "(exec 4<>/dev/tcp/127.0.0.1/" +
                      otherPort + ") 2>/dev/null || echo unreachable; ls " + root / "gates");
    // The \r belongs to the gate's answer, as head cuts at \n alone. Of the two files in the
    // gates' folder, the listing may show just the gate's own socket, named after its port.
    EXPECT_EQ(output.text(),
              "HTTP/1.1 407 Proxy Authentication Required\r\nunreachable\ngate-" + gatePort + ".sock\n")
        << output.errorText();

    gate->close();
    // The acceptor is closed on the loop's thread, where its context runs. Once the guard is gone
    // run() returns when no work is left, and the join must come before the locals the loop uses
    // are destroyed; a thread still joinable at that point would end the whole process.
    asio::post(context, [&] { outside.close(); });
    work.reset();
    loop.join();
}

} // namespace
} // namespace fb
