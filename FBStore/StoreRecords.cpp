/*
 * Reads and writes the store's records apart from items and receipts: rows in their own tables,
 * and single values under keys of the meta table. Lists of JSON records go through decodeRows,
 * which hands a broken row to reportUnreadable and goes on; settings and limits fall back to
 * defaults or an empty map. Deletions that touch several tables run in one transaction, so a
 * failure part way does not leave half of them done.
 */
#include "Store.hpp"

#include <algorithm>
#include <iostream>

namespace fb {

namespace {

/// Agent kinds as stored: their raw values, comma-separated.
std::string kindsText(const std::vector<AgentKind>& kinds) {
    std::string text;
    for (AgentKind kind : kinds)
        text += (text.empty() ? "" : ",") + std::string(rawValue(kind));
    return text;
}

/// The kinds of `kindsText`; a value no kind has is left out.
std::vector<AgentKind> kindsOf(std::string_view text) {
    std::vector<AgentKind> kinds;
    for (std::size_t start = 0; start < text.size();) {
        // The last value has no comma after it: find gives npos, min turns that into the text's
        // length, and start then lands past the end and stops the loop.
        std::size_t end = std::min(text.find(',', start), text.size());
        if (auto kind = enumFromRaw<AgentKind>(text.substr(start, end - start))) kinds.push_back(*kind);
        start = end + 1;
    }
    return kinds;
}

} // namespace

void Store::reportUnreadable(std::string_view table, const std::string& key, const DecodeError& error) {
    std::string row = std::string(table) + " " + key;
    // The set lives as long as the store, so a broken row that is read again and again is reported
    // the first time and stays quiet afterwards.
    if (!reported.insert(row).second) return;
    // Only where the record broke is told: the text itself may hold secrets.
    std::string where = error.path().empty() ? "" : " at " + error.path();
    std::cerr << "[host] Could not read " << row << where << "; it is left out and kept in the database."
              << std::endl;
}

HostSettings Store::settings() {
    auto text = db.scalar("SELECT value FROM meta WHERE key='settings'");
    if (!text) return HostSettings();
    try {
        return decode<HostSettings>(*text).normalized();
    } catch (const DecodeError& error) {
        reportUnreadable("meta", "settings", error);
        return HostSettings().normalized();
    }
}

void Store::save(const HostSettings& settings) {
    // One transaction, so that unreadable settings are not overwritten unless their copy is kept
    // as well.
    db.transaction([&] {
        auto stored = db.scalar("SELECT value FROM meta WHERE key='settings'");
        if (stored) {
            try {
                // Decoded for the exception alone; the value is dropped.
                decode<HostSettings>(*stored);
            } catch (const DecodeError&) {
                setMeta("unreadableSettings", *stored);
                std::cerr << "[host] The stored settings could not be read; they are kept as meta "
                             "unreadableSettings."
                          << std::endl;
            }
        }
        setMeta("settings", json(settings));
    });
}

// A HostError while reading also gives an empty map, without a report, so a caller cannot tell a
// failed read from having no limits.
std::map<std::string, UsageLimit> Store::limits() {
    try {
        auto text = db.scalar("SELECT value FROM meta WHERE key='limits'");
        if (text) return decode<std::map<std::string, UsageLimit>>(*text);
    } catch (const DecodeError& error) {
        reportUnreadable("meta", "limits", error);
    } catch (const HostError&) {
    }
    return {};
}

void Store::save(const std::map<std::string, UsageLimit>& limits) {
    setMeta("limits", json(limits));
}

std::vector<Project> Store::projects() {
    // Without ORDER BY SQLite promises no order; a caller that needs one has to sort.
    return decodeRows<Project>("projects", "SELECT id, data FROM projects");
}

void Store::save(const Project& project) {
    upsert("INSERT INTO projects VALUES(?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
           {Bind::text(project.id.string())}, project);
}

void Store::deleteProject(const UUID& id) {
    std::vector<Bind> key{Bind::text(id.string())};
    db.transaction([&] {
        // Goes first: the keys are built from the project's task ids, which can no longer be
        // selected once the tasks are deleted.
        db.run("DELETE FROM meta WHERE key IN (SELECT ? || id FROM tasks WHERE project=?)",
               {Bind::text(std::string(cagedKey)), Bind::text(id.string())});
        db.run("DELETE FROM confined WHERE project=?", key);
        db.run("DELETE FROM tasks WHERE project=?", key);
        db.run("DELETE FROM groups WHERE project=?", key);
        db.run("DELETE FROM projects WHERE id=?", key);
    });
}

std::vector<TaskRecord> Store::tasks() {
    return decodeRows<TaskRecord>("tasks", "SELECT id, data FROM tasks");
}

void Store::save(const TaskRecord& task) {
    upsert("INSERT INTO tasks VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
           {Bind::text(task.id.string()), Bind::text(task.projectID.string())}, task);
}

void Store::deleteTask(const UUID& id) {
    db.transaction([&] {
        db.run("DELETE FROM meta WHERE key=?", {Bind::text(std::string(cagedKey) + id.string())});
        db.run("DELETE FROM tasks WHERE id=?", {Bind::text(id.string())});
    });
}

std::map<UUID, std::vector<AgentKind>> Store::cagedWork() {
    std::map<UUID, std::vector<AgentKind>> work;
    // substr counts from 1, so this compares the first 10 characters with the prefix exactly,
    // where LIKE would by default ignore the case of ASCII letters.
    db.each("SELECT key, value FROM meta WHERE substr(key, 1, ?)=?",
            {Bind::integer(static_cast<std::int64_t>(cagedKey.size())), Bind::text(std::string(cagedKey))},
            [&](const SQLite::Columns& row) {
                std::optional<UUID> task = UUID::parse(row[0].substr(cagedKey.size()));
                if (!task) return;
                std::vector<AgentKind> kinds = kindsOf(row[1]);
                // A row with no kind known here is treated like a task without such work, which
                // keeps empty lists out of the map.
                if (!kinds.empty()) work[*task] = std::move(kinds);
            });
    return work;
}

void Store::saveCagedWork(const UUID& task, const std::vector<AgentKind>& kinds) {
    std::string key = std::string(cagedKey) + task.string();
    if (kinds.empty())
        db.run("DELETE FROM meta WHERE key=?", {Bind::text(key)});
    else
        setMeta(key, kindsText(kinds));
}

std::vector<ConfinedCommit> Store::confinedCommits() {
    std::vector<ConfinedCommit> commits;
    db.each("SELECT project, sha, agents, accepted FROM confined", {}, [&](const SQLite::Columns& row) {
        std::optional<UUID> project = UUID::parse(row[0]);
        // Columns are read as text, so the flag is compared as text: 0 means not accepted, and
        // other values count as accepted.
        if (project) commits.push_back({*project, std::string(row[1]), kindsOf(row[2]), row[3] != "0"});
    });
    return commits;
}

void Store::save(const ConfinedCommit& commit) {
    db.run("INSERT INTO confined VALUES(?,?,?,?) ON CONFLICT(project, sha) DO UPDATE SET "
           "agents=excluded.agents, accepted=excluded.accepted",
           {Bind::text(commit.project.string()), Bind::text(commit.commit),
            Bind::text(kindsText(commit.agents)), Bind::integer(commit.accepted ? 1 : 0)});
}

// The row's presence is the answer; its value is not read, and markedBranchesRecorded clears the
// state by deleting it.
bool Store::markedBranchesPending() {
    return db.scalar("SELECT 1 FROM meta WHERE key=?", {Bind::text(std::string(markedBranchesKey))})
        .has_value();
}

void Store::markedBranchesRecorded() {
    db.run("DELETE FROM meta WHERE key=?", {Bind::text(std::string(markedBranchesKey))});
}

std::vector<MineGroup> Store::groups() {
    return decodeRows<MineGroup>("groups", "SELECT id, data FROM groups");
}

void Store::save(const MineGroup& group) {
    upsert("INSERT INTO groups VALUES(?,?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
           {Bind::text(group.id.string()), Bind::text(group.projectID.string())}, group);
}

void Store::deleteGroup(const UUID& id) {
    db.run("DELETE FROM groups WHERE id=?", {Bind::text(id.string())});
}

std::vector<PairedDevice> Store::devices() {
    return decodeRows<PairedDevice>("devices", "SELECT id, data FROM devices");
}

void Store::save(const PairedDevice& device) {
    // Changed on a copy, so the caller's device keeps its own connected state.
    PairedDevice stored = device;
    stored.connected = false;
    upsert("INSERT INTO devices VALUES(?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
           {Bind::text(device.id)}, stored);
}

void Store::deleteDevice(const std::string& id, const std::string& client) {
    // Both or neither: the client's receipts do not stay behind once the device is gone.
    db.transaction([&] {
        db.run("DELETE FROM devices WHERE id=?", {Bind::text(id)});
        db.run("DELETE FROM receipts WHERE client=?", {Bind::text(client)});
    });
}

} // namespace fb
