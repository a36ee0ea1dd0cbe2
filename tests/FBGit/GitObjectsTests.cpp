/*
 * Checks how objects that git wrote into a task's separate folder are moved into the repository's
 * own store. agentGit produces such objects in the session folder, takeObjects takes them over and
 * returns two counts, the objects taken and those refused, and inRepository and leftInSession then
 * look at both ends. The tests cover loose objects and packs, a file whose name does not match its
 * content, entries that are no regular object files, and an object that git's check turns down.
 */
#include "GitFixture.hpp"

#include "FBGit/GitObjects.hpp"
#include "FBGit/GitWorktree.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace fb::test {
namespace {

namespace fs = std::filesystem;

// A task's worktree whose agent wrote its new objects into a folder of its own, the repository's objects
// being its alternate (as inside the sandbox).
class GitObjects : public GitFixture {
protected:
    void SetUp() override {
        GitFixture::SetUp();
        repo = makeRepo("repo");
        worktree = addTaskWorktree(repo, headOf(repo));
        session = root.path / "data" / "agents" / "objects" / "task";
        fs::create_directories(session);
        readme = trimmed(git(repo, {"rev-parse", "HEAD:README"}));
    }

    /// git in the worktree as the agent runs it: new objects into the session's folder.
    std::string agentGit(std::vector<std::string> arguments, const std::string& input = {}) {
        // New objects go to the session folder, while the alternate lets git read the existing
        // ones; without it HEAD's commit and tree could not be found from here.
        Environment environment = Subprocess::baseEnvironment(
            {{"GIT_OBJECT_DIRECTORY", session.string()},
             {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (repo / ".git" / "objects").string()}});
        arguments.insert(arguments.begin(), {"-c", "user.name=A", "-c", "user.email=a@example.com"});
        auto output = Subprocess::run(Git::binary(), arguments, worktree.path, environment,
                                      Bytes(input.begin(), input.end()), 60);
        EXPECT_TRUE(output.ok()) << output.errorText();
        return trimmed(output.text());
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // Git files a loose object under the first two digits of its id: ab12… lies at ab/12….
    fs::path loose(const fs::path& objects, const std::string& id) const {
        return objects / id.substr(0, 2) / id.substr(2);
    }
    bool inRepository(const std::string& id) {
        return Subprocess::run(Git::binary(), {"cat-file", "-e", id}, repo.string(), std::nullopt,
                               std::nullopt, 30)
            .ok();
    }
    /// Loose object files and packs still in the session's folder.
    std::vector<std::string> leftInSession() const {
        std::vector<std::string> left;
        // is_directory() follows links, so a link to a folder is left out of this list, and the
        // iterator does not descend into it either.
        for (const auto& entry : fs::recursive_directory_iterator(session))
            if (!entry.is_directory()) left.push_back(fs::relative(entry.path(), session).string());
        return left;
    }

    fs::path repo, session;
    std::string readme;
    Worktree worktree;
};

TEST_F(GitObjects, LooseObjectsAndPacksAreTakenIntoTheRepositoryAndLeaveTheFolder) {
    write(fs::path(worktree.path) / "a.txt", "alpha\n");
    write(fs::path(worktree.path) / "b.txt", "beta\n");
    agentGit({"add", "a.txt", "b.txt"});
    std::string tree = agentGit({"write-tree"});
    std::string commit = agentGit({"commit-tree", tree, "-p", "HEAD", "-m", "work"});
    std::string packed = agentGit({"hash-object", "-w", "--stdin"}, "packed\n");
    agentGit({"pack-objects", "-q", (session / "pack" / "pack").string()}, packed + "\n");
    // With the loose copy gone the object exists in the pack alone, so finding it later proves
    // that the pack was taken.
    fs::remove(loose(session, packed));
    ASSERT_FALSE(inRepository(commit));

    // The five are two file blobs, the tree, the commit and the packed blob.
    EXPECT_EQ(Git::takeObjects(worktree, session.string()), (ObjectIntake{5, 0}));
    for (const auto& id : {tree, commit, packed, trimmed(git(worktree.path, {"rev-parse", ":a.txt"}))})
        EXPECT_TRUE(inRepository(id)) << id;
    EXPECT_THAT(leftInSession(), ::testing::IsEmpty());
    git(repo, {"fsck", "--strict", "--no-dangling"});
    // The folder holds no objects by now, and the one in the next check does not exist; both count
    // as nothing to take rather than as an error.
    EXPECT_EQ(Git::takeObjects(worktree, session.string()), ObjectIntake{});
    EXPECT_EQ(Git::takeObjects(worktree, (root.path / "nowhere").string()), ObjectIntake{});
}

TEST_F(GitObjects, AForgedObjectCannotReplaceOneTheRepositoryHas) {
    // A well-formed object file for other content, put where README's object would lie.
    fs::path other = root.path / "other-objects";
    fs::create_directories(other);
    auto forged = Subprocess::run(Git::binary(), {"hash-object", "-w", "--stdin"}, repo.string(),
                                  Subprocess::baseEnvironment({{"GIT_OBJECT_DIRECTORY", other.string()}}),
                                  Bytes{'e', 'v', 'i', 'l', '\n'}, 30);
    ASSERT_TRUE(forged.ok());
    std::string forgedID = trimmed(forged.text());
    fs::create_directories(loose(session, readme).parent_path());
    // The path claims README's id but the bytes hash to forgedID; going by the file name would put
    // this content in README's place.
    fs::copy_file(loose(other, forgedID), loose(session, readme));

    EXPECT_EQ(Git::takeObjects(worktree, session.string()), (ObjectIntake{1, 0}));
    EXPECT_EQ(git(repo, {"cat-file", "-p", readme}), "hello\n");
    EXPECT_TRUE(inRepository(forgedID)); // under the name its content hashes to
    git(repo, {"fsck", "--strict", "--no-dangling"});
}

TEST_F(GitObjects, LinksPipesAndStrangeNamesAreNeverFollowed) {
    // A fan-out folder that is a link into the repository's own objects must not be emptied.
    fs::create_directory_symlink(loose(repo / ".git" / "objects", readme).parent_path(),
                                 session / readme.substr(0, 2));
    std::string id(40, 'c');
    fs::create_directories(session / "cc");
    // Opening a pipe that has no writer blocks, so an intake that opened this entry for reading
    // would hang. The name itself has the right shape: cc and 38 further digits.
    ASSERT_EQ(::mkfifo(loose(session, id).c_str(), 0600), 0);
    fs::create_symlink(repo / ".git" / "config", session / "cc" / std::string(38, 'd'));
    write(session / "cc" / "tmp_obj_x", "partial");
    write(session / "info" / "alternates", (repo / ".git" / "objects").string() + "\n");

    EXPECT_EQ(Git::takeObjects(worktree, session.string()), ObjectIntake{});
    EXPECT_TRUE(exists(loose(repo / ".git" / "objects", readme)));
    EXPECT_TRUE(exists(repo / ".git" / "config"));
    // The pipe and the link with object-like names are gone without being counted, while files
    // whose names are no object ids stay.
    EXPECT_THAT(leftInSession(), ::testing::UnorderedElementsAre("cc/tmp_obj_x", "info/alternates"));
    EXPECT_TRUE(fs::is_symlink(session / readme.substr(0, 2)));
}

TEST_F(GitObjects, WhenGitRefusesAnObjectTheBlobsAreStillTaken) {
    write(fs::path(worktree.path) / "kept.txt", "kept\n");
    agentGit({"add", "kept.txt"});
    std::string blob = trimmed(git(worktree.path, {"rev-parse", ":kept.txt"}));
    // A commit without a tree: git's strict check refuses it.
    std::string broken =
        agentGit({"hash-object", "-t", "commit", "--literally", "-w", "--stdin"}, "not a commit\n");

    // One object is taken, the blob, and one refused, the broken commit; the refused one leaves
    // the folder too.
    EXPECT_EQ(Git::takeObjects(worktree, session.string()), (ObjectIntake{1, 1}));
    EXPECT_TRUE(inRepository(blob));
    EXPECT_FALSE(inRepository(broken));
    EXPECT_THAT(leftInSession(), ::testing::IsEmpty());
}

} // namespace
} // namespace fb::test
