#include "Store.hpp"

#include <algorithm>
#include <iostream>

namespace fb {

namespace {

/// The meta key of a task's confined agents' work, before the task's id.
const std::string cagedKey = "cagedWork:";

} // namespace

void Store::reportUnreadable(std::string_view table, const std::string& key, const DecodeError& error) {
    std::string row = std::string(table) + " " + key;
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
    db.transaction([&] {
        auto stored = db.scalar("SELECT value FROM meta WHERE key='settings'");
        if (stored) {
            try {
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
    return decodeRows<Project>("projects", "SELECT id, data FROM projects");
}

void Store::save(const Project& project) {
    upsert("INSERT INTO projects VALUES(?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
           {Bind::text(project.id.string())}, project);
}

void Store::deleteProject(const UUID& id) {
    std::vector<Bind> key{Bind::text(id.string())};
    db.transaction([&] {
        db.run("DELETE FROM meta WHERE key IN (SELECT ? || id FROM tasks WHERE project=?)",
               {Bind::text(cagedKey), Bind::text(id.string())});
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
        db.run("DELETE FROM meta WHERE key=?", {Bind::text(cagedKey + id.string())});
        db.run("DELETE FROM tasks WHERE id=?", {Bind::text(id.string())});
    });
}

std::map<UUID, std::vector<AgentKind>> Store::cagedWork() {
    std::map<UUID, std::vector<AgentKind>> work;
    db.each("SELECT key, value FROM meta WHERE substr(key, 1, ?)=?",
            {Bind::integer(static_cast<std::int64_t>(cagedKey.size())), Bind::text(cagedKey)},
            [&](const SQLite::Columns& row) {
                std::optional<UUID> task = UUID::parse(row[0].substr(cagedKey.size()));
                if (!task) return;
                std::vector<AgentKind> kinds;
                std::string_view value = row[1];
                for (std::size_t start = 0; start < value.size();) {
                    std::size_t end = std::min(value.find(',', start), value.size());
                    if (auto kind = enumFromRaw<AgentKind>(value.substr(start, end - start)))
                        kinds.push_back(*kind);
                    start = end + 1;
                }
                if (!kinds.empty()) work[*task] = std::move(kinds);
            });
    return work;
}

void Store::saveCagedWork(const UUID& task, const std::vector<AgentKind>& kinds) {
    std::string value;
    for (AgentKind kind : kinds)
        value += (value.empty() ? "" : ",") + std::string(rawValue(kind));
    setMeta(cagedKey + task.string(), value);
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
    PairedDevice stored = device;
    stored.connected = false;
    upsert("INSERT INTO devices VALUES(?,?) ON CONFLICT(id) DO UPDATE SET data=excluded.data",
           {Bind::text(device.id)}, stored);
}

void Store::deleteDevice(const std::string& id, const std::string& client) {
    db.transaction([&] {
        db.run("DELETE FROM devices WHERE id=?", {Bind::text(id)});
        db.run("DELETE FROM receipts WHERE client=?", {Bind::text(client)});
    });
}

} // namespace fb
