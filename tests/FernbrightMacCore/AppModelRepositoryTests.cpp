/*
 * Checks how folders given to AppModel become `addProject` commands. A real temporary directory
 * backs the paths, because the model looks at the disk before it sends anything. The fixture
 * starts unconnected, and connect() brings the link to ready with one poll, which adding waits
 * for. Results are read from the commands the host received, and from the banner, the selection
 * and the draft project.
 */
#include "AppModelFixture.hpp"

#include <QTemporaryDir>

#include <fstream>

namespace fb::testing_app {
namespace {

/// A model on the in-app engine that answers each `addProject` from `answers`, by folder name.
struct RepositoryTest : testing::Test {
    AppHarness h;
    AppModel* model = nullptr;
    QTemporaryDir root;
    // Needs an entry for each folder that is sent: at() throws on a missing name, so an unexpected
    // command gets no receipt.
    std::map<std::string, Response> answers;

    std::filesystem::path folder(const std::string& name) {
        auto path = std::filesystem::path(root.path().toStdString()) / name;
        std::filesystem::create_directories(path);
        return path;
    }
    // Works only while the commands are all `addProject`; std::get throws on another kind.
    std::vector<std::string> added() const {
        std::vector<std::string> names;
        for (const auto& op : h.host->commands())
            names.push_back(std::filesystem::path(std::get<CommandOp::addProject>(op.value).path).filename());
        return names;
    }

    void SetUp() override {
        h.host->answer = [this](const Request& r) {
            if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(reply({}, true));
            const auto& op = std::get<Request::command>(r.value)._0.op;
            return answers.at(
                std::filesystem::path(std::get<CommandOp::addProject>(op.value).path).filename());
        };
        model = &h.make(AppHarness::embedded());
    }
    // The poll is needed as well, since connecting alone leaves the link short of ready.
    void connect() {
        h.await(model->connect());
        h.await(model->poll());
    }
};

TEST_F(RepositoryTest, OnlyExistingLocalFoldersAreSentInTheirOrder) {
    connect();
    auto a = folder("a"), b = folder("b");
    std::ofstream(b / "file.txt") << "x";
    answers = {{"a", receiptResponse(true, "", id(1))}, {"b", receiptResponse(true, "", id(2))}};
    // Selects something first, so that the checks below can show an accepted folder clearing it.
    model->select(id(9));
    // Three of the five drop out: a file, a missing folder and a relative path. The last is
    // reduced from b/../b to b before it is sent.
    model->addRepositories(
        {b / "file.txt", root.path().toStdString() + "/missing", "relative/a", a, b / ".." / "b"});
    h.settle();
    EXPECT_EQ(added(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::get<CommandOp::addProject>(h.host->commands()[1].value).path, b.string())
        << "sent in its plain form";
    EXPECT_EQ(model->draftProject(), id(2)) << "the last accepted folder";
    EXPECT_EQ(model->selection(), std::nullopt);
    EXPECT_EQ(model->groupSelection(), std::nullopt);

    model->addRepositories({b / "file.txt"});
    h.settle();
    EXPECT_EQ(h.host->commands().size(), 2u) << "no folder, nothing sent";
}

TEST_F(RepositoryTest, TheBannerShowsTheLastFoldersOutcome) {
    connect();
    auto a = folder("a"), b = folder("b");
    struct Case {
        std::vector<std::filesystem::path> order;
        std::optional<std::string> banner;
        std::optional<UUID> draft;
    };
    answers = {{"a", receiptResponse(false, "This folder is not inside a Git repository.")},
               {"b", receiptResponse(true, "", id(2))}};
    // With a first, b's success clears the refusal. With b first, the refusal stays in the banner
    // while the draft keeps b's project.
    const Case cases[] = {
        {{a, b}, std::nullopt, id(2)},
        {{b, a}, "This folder is not inside a Git repository.", id(2)},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the project found afterwards comes from this round.
        model->draftProject.set(std::nullopt);
        model->addRepositories(c.order);
        h.settle();
        EXPECT_EQ(model->banner(), c.banner);
        EXPECT_EQ(model->draftProject(), c.draft) << "a refused folder leaves the composer's project";
    }
}

TEST_F(RepositoryTest, AddingWaitsForTheConnectionButNotLongerThanSixSeconds) {
    auto a = folder("a");
    answers = {{"a", receiptResponse(true, "", id(1))}};
    model->addRepositories({a});
    h.settle();
    h.sleeper.open();
    h.settle();
    // One pause from the first check and a second after the sleeper was opened once.
    EXPECT_EQ(h.pauses.size(), 2u);
    EXPECT_TRUE(h.host->commands().empty()) << "still connecting";
    connect();
    // Ends the second pause; the link is ready by then, so the folder goes out and no third pause
    // begins.
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(added(), std::vector<std::string>{"a"}) << "sent at the first check after the link is ready";
    EXPECT_EQ(h.pauses.size(), 2u);

    // Never connected: forty checks, then each folder is skipped without a word.
    AppHarness lone;
    auto& offline = lone.make(AppHarness::embedded());
    offline.addRepositories({a});
    // More rounds than the model waits for, so a count that stops at 40 shows that it gave up.
    for (int i = 0; i < 45; ++i) {
        lone.settle();
        lone.sleeper.open();
    }
    lone.settle();
    EXPECT_EQ(lone.pauses.size(), 40u);
    EXPECT_TRUE(lone.host->requests.empty());
    EXPECT_EQ(offline.banner(), std::nullopt);
}

TEST_F(RepositoryTest, TheChooserAddsTheChosenFolderAndCancellingAddsNothing) {
    connect();
    model->addRepository();
    // No folder is chosen in the fake yet, which stands for a cancelled dialog.
    h.settle();
    EXPECT_TRUE(h.host->commands().empty());
    EXPECT_EQ(h.folderChooser.texts.front(), "Add Repository");

    h.folderChooser.chosen = folder("a");
    answers = {{"a", receiptResponse(true, "", id(1))}};
    model->addRepository();
    h.settle();
    EXPECT_EQ(added(), std::vector<std::string>{"a"});
}

} // namespace
} // namespace fb::testing_app
