/*
 * Opens the store's database in its private directory, brings its tables up to date and loads the
 * host id and version counter. The constructor creates the directory for the lock and the file for
 * the connection, then calls migrate, which must finish before meta can be read. Small facts live
 * in meta as text, written through setMeta; bump keeps the version in memory and in meta in step.
 */
#include "Store.hpp"

#include "PrivateFiles.hpp"

#include <charconv>

namespace fb {

namespace fs = std::filesystem;

namespace {

// Returns its argument so the directory can be created inside the constructor's initialiser list,
// before the lock uses it.
const fs::path& preparedDirectory(const fs::path& directory) {
    createPrivateDirectory(directory);
    return directory;
}

fs::path databaseFile(const fs::path& directory) {
    auto file = directory / "fernbright.sqlite";
    // Made before SQLite opens it, so the file starts with the private mode; SQLite gives its WAL
    // side files the same permissions as the database.
    createPrivateFile(file);
    return file;
}

/// A whole decimal signed 64-bit number, or nothing.
std::optional<std::int64_t> decimal(const std::string& text) {
    std::int64_t value = 0;
    // from_chars skips no spaces and takes no plus sign, and the end check refuses trailing text:
    // "42" reads as 42, while " 42", "+42" and "42x" give nothing.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

Store::Store(fs::path directory, Clock clock)
    : epoch_(UUID::random()), directory_(std::move(directory)), clock(std::move(clock)),
      lock(preparedDirectory(directory_)), db(databaseFile(directory_)) {
    migrate(db, directory_ / "fernbright.sqlite");
    auto host = db.scalar("SELECT value FROM meta WHERE key='hostID'");
    if (!host) throw HostError("The database has no host identity");
    hostID_ = std::move(*host);
    // A new database has no version row until the first bump, so counting starts from 0.
    version_ = decimal(db.scalar("SELECT value FROM meta WHERE key='version'").value_or("0")).value_or(0);
    // The epoch is random for each Store, so this replaces the one left by the previous opening.
    setMeta("epoch", epoch_.string());
}

void Store::migrate(SQLite& db, const fs::path& url) {
    // A fresh file reports 0. The number read here stays fixed during the steps below, so an old
    // database passes through each later step in turn.
    auto found = db.scalar("PRAGMA user_version");
    auto version = found ? decimal(*found) : std::nullopt;
    if (!version || *version > schemaVersion)
        throw HostError("This database was written by a newer Fern Bright. Update the app to open it.");
    db.run("PRAGMA foreign_keys=ON");
    if (db.scalar("PRAGMA journal_mode=WAL") != "wal") throw HostError("Could not enable WAL");
    db.run("PRAGMA synchronous=NORMAL");
    // Only databases about to gain tables from a later version are copied; version 0 has nothing
    // to save. VACUUM cannot run inside a transaction, so this comes first, and it accepts the
    // empty file made for it.
    if (*version == 1 || *version == 2) {
        auto backup = url.parent_path() /
                      ("backup-v" + std::to_string(*version) + "-" + UUID::random().string() + ".sqlite");
        createPrivateFile(backup);
        db.run("VACUUM INTO ?", {Bind::text(backup.string())});
    }
    // user_version is part of the transaction, so a failure in any step restores both the old
    // tables and the old number. A version 1 database skips the first block, then gains devices
    // and groups and ends at 3.
    db.transaction([&] {
        if (*version < 1) {
            db.run("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
            db.run("INSERT INTO meta VALUES('hostID',?)", {Bind::text(UUID::random().string())});
            db.run("CREATE TABLE projects(id TEXT PRIMARY KEY, data TEXT NOT NULL)");
            db.run("CREATE TABLE tasks(id TEXT PRIMARY KEY, project TEXT NOT NULL, data TEXT NOT NULL)");
            // AUTOINCREMENT keeps a seq from being reused after its item is deleted.
            db.run("CREATE TABLE items(seq INTEGER PRIMARY KEY AUTOINCREMENT, task TEXT NOT NULL REFERENCES "
                   "tasks(id) ON DELETE CASCADE,\nversion INTEGER NOT NULL, data TEXT NOT NULL)");
            db.run("CREATE INDEX items_task_version ON items(task, version)");
            db.run(
                "CREATE TABLE receipts(client TEXT NOT NULL, id TEXT NOT NULL, hash TEXT NOT NULL, data TEXT "
                "NOT NULL,\nat INTEGER NOT NULL, PRIMARY KEY(client, id))");
            db.run("PRAGMA user_version=1");
        }
        if (*version < 2) {
            db.run("CREATE TABLE devices(id TEXT PRIMARY KEY, data TEXT NOT NULL)");
            db.run("PRAGMA user_version=2");
        }
        if (*version < 3) {
            db.run("CREATE TABLE groups(id TEXT PRIMARY KEY, project TEXT NOT NULL, data TEXT NOT NULL)");
            db.run("PRAGMA user_version=3");
        }
        // Serves the newest page of a task's items without sorting them; an older reader ignores it.
        db.run("CREATE INDEX IF NOT EXISTS items_task_seq ON items(task, seq)");
        // The commits that hold confined agents' work, kept past their tasks; an older reader ignores it.
        // Where only tasks were marked before, a marked task's saved result is such a commit.
        if (!db.scalar("SELECT 1 FROM sqlite_master WHERE type='table' AND name='confined'")) {
            db.run("CREATE TABLE confined(project TEXT NOT NULL, sha TEXT NOT NULL, agents TEXT NOT NULL,\n"
                   "accepted INTEGER NOT NULL, PRIMARY KEY(project, sha))");
            // Runs only when the table is first created. Two marked tasks with the same project
            // and head share one primary key, so the second is ignored. Copied rows start as not
            // accepted.
            db.run("INSERT OR IGNORE INTO confined SELECT tasks.project, json_extract(tasks.data, "
                   "'$.result.head'), "
                   "meta.value, 0 FROM meta JOIN tasks ON meta.key = ? || tasks.id "
                   "WHERE json_extract(tasks.data, '$.result.head') IS NOT NULL",
                   {Bind::text(std::string(cagedKey))});
            // Sets the marker only if some meta key starts with cagedKey; the prefix length and
            // the prefix are bound separately.
            db.run("INSERT OR REPLACE INTO meta SELECT ?, '1' WHERE EXISTS(SELECT 1 FROM meta WHERE "
                   "substr(key, 1, ?)=?)",
                   {Bind::text(std::string(markedBranchesKey)),
                    Bind::integer(static_cast<std::int64_t>(cagedKey.size())),
                    Bind::text(std::string(cagedKey))});
        }
        // A sound database gives the single row "ok". Throwing here, still inside the transaction,
        // undoes the steps above.
        if (db.scalar("PRAGMA quick_check") != "ok")
            throw HostError("The database failed its integrity check");
    });
}

void Store::setMeta(const std::string& key, const std::string& value) {
    // The conflict clause makes this both insert and update, so callers need not know whether the
    // key exists.
    db.run("INSERT INTO meta VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
           {Bind::text(key), Bind::text(value)});
}

// From 41 this stores "42" and returns 42; the constructor reads that text back at the next
// opening.
std::int64_t Store::bump() {
    ++version_;
    setMeta("version", std::to_string(version_));
    return version_;
}

} // namespace fb
