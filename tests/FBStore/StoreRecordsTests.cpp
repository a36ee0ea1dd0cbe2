/*
 * Saves records through `store`, then checks them from two sides: the store's own readers show
 * what a caller gets back, and SQL on `raw` shows what the tables hold. Several tests expect the
 * two sides to differ, as when a column keeps an old project or settings are normalised on
 * reading. `raw` is also used to plant JSON that parses but has the wrong shape, which the store
 * must survive without losing it. Tests of such rows capture stderr around the reads, because the
 * number and wording of the log lines are part of what is checked.
 */
#include "StoreFixture.hpp"

#include <gmock/gmock.h>

namespace fb {
namespace {

using testing::HasSubstr;

class StoreRecordsTest : public test::StoreFixture {
protected:
    // The id is random, so projects made with the same name are still separate rows.
    static Project project(std::string name) {
        Project p;
        p.id = UUID::random();
        p.name = std::move(name);
        p.path = "/tmp/" + p.name;
        p.createdAt = Date::fromUnixSeconds(1'700'000'000);
        return p;
    }
    // The device starts out connected, so a false flag read back later must come from the store
    // and not from this helper.
    static PairedDevice device(std::string id) {
        PairedDevice d;
        d.id = std::move(id);
        d.name = "Phone";
        d.publicKey = {1, 2, 3};
        d.connected = true;
        return d;
    }
    std::string count(const std::string& table) { return *raw.scalar("SELECT count(*) FROM " + table); }
};

TEST_F(StoreRecordsTest, SaveInsertsThenReplacesData) {
    Project a = project("a");
    store.save(a);
    a.name = "renamed";
    a.version = store.bump();
    store.save(a);
    store.save(project("b"));
    auto projects = store.projects();
    ASSERT_EQ(projects.size(), 2u);
    // The ids are random, so they cannot give this order. The project saved first comes first, and
    // its second save has not added a third row.
    EXPECT_EQ(projects[0], a);
    EXPECT_EQ(raw.scalar("SELECT data FROM projects WHERE id=?", {Bind::text(a.id.string())}),
              Store::json(a));
}

TEST_F(StoreRecordsTest, TaskSavedAgainKeepsItsFirstProjectColumn) {
    auto task = TaskRecord::make(UUID::random(), UUID::random(), TaskKind::agent, "Task", "Do it",
                                 AgentKind::codex, "", AccessMode::readOnly, Date::fromUnixSeconds(now));
    UUID first = task.projectID;
    store.save(task);
    // The record now names another project, while the column was filled from the first one.
    task.projectID = UUID::random();
    task.title = "Renamed";
    store.save(task);
    // The record read back equals the changed task, new project id included, although the
    // `project` column below still holds the first id.
    EXPECT_EQ(store.tasks(), std::vector<TaskRecord>{task});
    EXPECT_EQ(raw.scalar("SELECT project FROM tasks"), first.string());
}

TEST_F(StoreRecordsTest, GroupSavedAgainKeepsItsFirstProjectColumn) {
    MineGroup group;
    group.id = UUID::random();
    group.projectID = UUID::random();
    UUID first = group.projectID;
    store.save(group);
    group.projectID = UUID::random();
    group.title = "Renamed";
    store.save(group);
    // As with tasks, the data follows the latest save and the column stays with the first.
    EXPECT_EQ(store.groups(), std::vector<MineGroup>{group});
    EXPECT_EQ(raw.scalar("SELECT project FROM groups"), first.string());
}

TEST_F(StoreRecordsTest, DeleteProjectTakesItsTasksItemsAndGroups) {
    Project kept = project("kept"), gone = project("gone");
    store.save(kept);
    store.save(gone);
    // Each project gets one task, one item and one group, so a delete that reaches too far fails
    // as surely as one that leaves something behind.
    UUID keptTask = addTask(kept.id), goneTask = addTask(gone.id);
    for (const UUID& task : {keptTask, goneTask}) {
        TimelineItem item;
        item.taskID = task;
        store.put(item);
    }
    for (const UUID& owner : {kept.id, gone.id}) {
        MineGroup group;
        group.id = UUID::random();
        group.projectID = owner;
        store.save(group);
    }

    store.deleteProject(gone.id);
    EXPECT_EQ(store.projects(), std::vector<Project>{kept});
    ASSERT_EQ(store.tasks().size(), 1u);
    EXPECT_EQ(store.tasks()[0].id, keptTask);
    ASSERT_EQ(store.groups().size(), 1u);
    EXPECT_EQ(store.groups()[0].projectID, kept.id);
    EXPECT_EQ(store.itemCount(keptTask), 1);
    EXPECT_EQ(store.itemCount(goneTask), 0);
}

TEST_F(StoreRecordsTest, DeleteTaskTakesItsItems) {
    UUID task = addTask(), other = addTask();
    // Two items go to the deleted task and one to the other, so removing a single item would not
    // be enough.
    for (const UUID& owner : {task, task, other}) {
        TimelineItem item;
        item.taskID = owner;
        store.put(item);
    }
    store.deleteTask(task);
    EXPECT_EQ(store.tasks().size(), 1u);
    // Reading the whole table also catches items left without a task, which a count for one task
    // could miss.
    EXPECT_EQ(raw.run("SELECT task FROM items"), (Rows{{other.string()}}));
}

TEST_F(StoreRecordsTest, SettingsAreDefaultsUntilSavedAndReadNormalised) {
    // With nothing saved the defaults come back as they are. A row that cannot be read gives
    // normalised defaults instead, as the next test expects.
    EXPECT_EQ(store.settings(), HostSettings());
    HostSettings settings;
    settings.maxActive = 9;
    settings.queuePaused = true;
    store.save(settings);
    // The row holds the settings as they were given; the line below shows that normalising happens
    // when they are read.
    EXPECT_EQ(raw.scalar("SELECT value FROM meta WHERE key='settings'"), Store::json(settings));
    EXPECT_EQ(store.settings(), settings.normalized());
    EXPECT_TRUE(store.settings().queuePaused);
}

TEST_F(StoreRecordsTest, UnreadableSettingsGiveDefaultsAndAreKeptAsideOnTheNextSave) {
    // This is valid JSON with a string where `maxActive` is a number, so the parser accepts it and
    // the conversion to settings has to fail.
    raw.run("INSERT INTO meta VALUES('settings', '{\"maxActive\":\"two\"}')");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.settings(), HostSettings().normalized());
    // Reading must leave the bad row alone, as it is still the sole copy of the user's settings.
    EXPECT_EQ(raw.scalar("SELECT value FROM meta WHERE key='settings'"), "{\"maxActive\":\"two\"}");
    HostSettings changed;
    changed.queuePaused = true;
    store.save(changed);
    std::string log = testing::internal::GetCapturedStderr();
    // One failed read and the save after it make two log lines in all. The capture ends before the
    // later reads, so output from those would not be counted.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(raw.scalar("SELECT value FROM meta WHERE key='unreadableSettings'"), "{\"maxActive\":\"two\"}");
    EXPECT_EQ(store.settings(), changed.normalized());
    // The row being replaced is readable this time, so this save must not overwrite the copy set
    // aside earlier.
    store.save(HostSettings());
    EXPECT_EQ(raw.scalar("SELECT value FROM meta WHERE key='unreadableSettings'"), "{\"maxActive\":\"two\"}");
}

TEST_F(StoreRecordsTest, LimitsRoundTripAndReadEmptyWhenUnreadable) {
    EXPECT_TRUE(store.limits().empty());
    UsageLimit limit;
    limit.reached = true;
    limit.usedPercent = 100;
    limit.window = "weekly";
    limit.observedAt = Date::fromUnixSeconds(now);
    std::map<std::string, UsageLimit> limits{{"codex", limit}};
    store.save(limits);
    EXPECT_EQ(store.limits(), limits);
    // An array is valid JSON but not a map of limits by name, so the text parses and the
    // conversion fails.
    raw.run("UPDATE meta SET value='[1]' WHERE key='limits'");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.limits().empty());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith("[host] Could not read meta limits"));
}

TEST_F(StoreRecordsTest, DevicesAreStoredDisconnected) {
    PairedDevice phone = device("phone-1");
    store.save(phone);
    // Saving must not change the caller's object; the flag is dropped just in what the store gives
    // back.
    EXPECT_TRUE(phone.connected);
    auto devices = store.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_FALSE(devices[0].connected);
    EXPECT_EQ(devices[0].publicKey, (Bytes{1, 2, 3}));
}

TEST_F(StoreRecordsTest, DeleteDeviceTakesEveryReceiptOfItsClient) {
    store.save(device("phone-1"));
    store.save(device("phone-2"));
    for (const char* client : {"device:phone-1", "device:phone-1", "device:phone-2", "local"})
        store.save(Receipt{UUID::random(), true, "", std::nullopt}, client, "1");
    // The device's id and the client name on its receipts are separate arguments, so the prefix is
    // the caller's to add.
    store.deleteDevice("phone-1", "device:phone-1");
    ASSERT_EQ(store.devices().size(), 1u);
    EXPECT_EQ(store.devices()[0].id, "phone-2");
    // Both receipts of the first phone are gone, while those of the other phone and of the local
    // client stay.
    EXPECT_EQ(raw.run("SELECT client FROM receipts ORDER BY client"), (Rows{{"device:phone-2"}, {"local"}}));
}

TEST_F(StoreRecordsTest, UnreadableRowIsLeftOutReportedOnceAndKept) {
    Project good = project("good");
    store.save(good);
    // A number where the name should be text makes the row unreadable as a project.
    raw.run("INSERT INTO projects VALUES('broken', '{\"name\":7}')");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.projects(), std::vector<Project>{good});
    // The second read must leave the row out again but add no log line: the count below expects
    // one newline for both reads.
    EXPECT_EQ(store.projects(), std::vector<Project>{good});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::StartsWith("[host] "));
    EXPECT_THAT(log, HasSubstr("projects broken"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(raw.scalar("SELECT data FROM projects WHERE id='broken'"), "{\"name\":7}");
}

} // namespace
} // namespace fb
