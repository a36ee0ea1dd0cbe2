/*
 * Keeps cloud records in a local folder: zones, records and tombstones in an SQLite database,
 * attached files next to it under hashed names. The constructor prepares the folder before the
 * database opens in it, then creates what is missing in the schema. Operations that use the
 * database pass a body to locked(), which runs it under the mutex and in one transaction; the
 * helpers load, incarnation and nextChange take no lock themselves and count on that. A store-wide
 * change counter numbers zone creations, saves and deletions, and zoneChanges pages through a zone
 * in the order of those numbers.
 */
#include "LocalCloud.hpp"

#include "LinkBytes.hpp"
#include "LinkCrypto.hpp"

#include "FBCore/Coding.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBStore/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace fb {

namespace fs = std::filesystem;

namespace {

constexpr const char* database = "cloud.sqlite";
/// The store's code for a record or file it cannot read (the cloud's internal error).
constexpr int unreadable = 1;

[[noreturn]] void unusable(const fs::path& path, const std::string& why) {
    throw HostError("The cloud store cannot use " + path.string() + ": " + why + ".");
}

/// Makes the folder when it is missing, and private to the user when it was there already. A link or
/// anything but a folder in its place is refused.
void ownFolder(const fs::path& folder) {
    // EEXIST is let through because it does not tell what stands there; the open below decides
    // that.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) unusable(folder, std::strerror(errno));
    // O_NOFOLLOW makes a link in the last path component fail instead of being followed. The mode
    // is then changed through the descriptor, so it lands on the very folder that was opened even
    // if the path is replaced meanwhile.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since lstat may overwrite errno. The lstat is needed because the code open
        // gives for a link under these flags differs between platforms and can be ENOTDIR, which
        // would blame the wrong thing.
        int error = errno;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            unusable(folder, "it is a symbolic link");
        if (error == ENOTDIR) unusable(folder, "it is not a folder");
        unusable(folder, std::strerror(error));
    }
    // errno is taken before close, which could change it.
    int error = ::fchmod(fd, 0700) == 0 ? 0 : errno;
    ::close(fd);
    if (error) unusable(folder, std::strerror(error));
}

/// What makes the store a folder of its own, made before the database opens in it: the folder (where the
/// user named it), its assets and the database file, none of them a link. The folder's real path.
fs::path prepared(const fs::path& folder) {
    createPrivateDirectory(folder);
    // Resolves links in the path the user named and needs the folder to exist, hence the creation
    // first. The link checks that follow apply to the real path.
    fs::path root = fs::canonical(folder);
    ownFolder(root);
    ownFolder(root / "assets");
    try {
        SafeFile::open(root / database);
    } catch (const FileRefused& refused) {
        // A missing file is the normal first run and leads to its creation; every other refusal
        // ends the start.
        if (refused.why != FileRefusal::missing)
            throw HostError("The cloud store cannot be used: " + refused.description);
        try {
            SafeFile::create(root / database, "", 0600);
        } catch (const HostError&) {
            // Made by another process meanwhile; SQLite still refuses a link.
        }
    }
    return root;
}

// Wraps each value in an object whose single key names its type, so that decodeFields can restore
// the same alternative: the number 5 under "n" becomes {"n": {"number": 5}}. Bytes go as base64,
// since JSON has no binary type.
Json encodeFields(const std::map<std::string, CloudValue>& fields) {
    Json json = Json::object();
    for (const auto& [key, value] : fields) {
        if (const auto* text = std::get_if<std::string>(&value)) json[key] = {{"text", *text}};
        if (const auto* number = std::get_if<std::int64_t>(&value)) json[key] = {{"number", *number}};
        if (const auto* bytes = std::get_if<Bytes>(&value)) json[key] = {{"bytes", base64Encode(*bytes)}};
    }
    return json;
}

/// The fields with the given keys (all without keys); throws when any field is malformed, asked for or not.
std::map<std::string, CloudValue> decodeFields(const Json& json, const std::vector<std::string>* keys) {
    std::map<std::string, CloudValue> fields;
    for (const auto& [key, value] : json.items()) {
        CloudValue decoded;
        if (value.contains("text"))
            decoded = value.at("text").get<std::string>();
        else if (value.contains("number"))
            decoded = value.at("number").get<std::int64_t>();
        else if (auto bytes = value.contains("bytes") ? base64Decode(value.at("bytes").get<std::string>())
                                                      : std::nullopt)
            decoded = std::move(*bytes);
        else
            throw std::invalid_argument("field " + key);
        // A null list keeps every field, while an empty list keeps none; either way the field has
        // been decoded above.
        if (!keys || std::find(keys->begin(), keys->end(), key) != keys->end())
            fields[key] = std::move(decoded);
    }
    return fields;
}

std::int64_t microseconds(Date date) {
    return std::llround(date.sinceReference * 1e6);
}

/// Copies the file to its place in the store: a private temporary file, then a rename over whatever is
/// there.
void copyFile(const fs::path& from, const fs::path& to) {
    // The source is read in full before the target is touched, so an unreadable source leaves the
    // stored file as it was.
    std::string bytes;
    try {
        bytes = SafeFile::read(from, LocalCloud::largestAsset);
    } catch (const FileRefused&) {
        throw CloudError(unreadable, "The attached file could not be read.");
    }
    try {
        SafeFile::replace(to, bytes, 0600);
    } catch (const HostError&) {
        throw CloudError(unreadable, "The attached file could not be stored.");
    }
}

} // namespace

// The database path uses the member, which holds the real path from prepared, not the parameter of
// the same name. Members are initialised in declaration order, so folder must stay declared before
// db.
LocalCloud::LocalCloud(const fs::path& folder, std::shared_ptr<LinkClock> clock)
    : folder(prepared(folder)), clock(std::move(clock)), db(this->folder / database, SQLite::Links::refuse) {
    // SQLite answers with the mode now in effect rather than failing, so the answer has to be
    // compared. This stands before the transaction because the mode cannot switch to WAL inside
    // one.
    if (db.scalar("PRAGMA journal_mode=WAL") != "wal") throw HostError("Could not enable WAL");
    db.transaction([&] {
        db.run("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        db.run("CREATE TABLE IF NOT EXISTS zones (name TEXT PRIMARY KEY, incarnation INTEGER NOT NULL)");
        db.run(
            "CREATE TABLE IF NOT EXISTS records (zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, "
            "created INTEGER NOT NULL, change INTEGER NOT NULL, fields TEXT NOT NULL, PRIMARY KEY (zone, "
            "name))");
        db.run("CREATE TABLE IF NOT EXISTS tombstones (zone TEXT NOT NULL, name TEXT NOT NULL, "
               "change INTEGER NOT NULL, PRIMARY KEY (zone, name))");
        db.run("INSERT OR IGNORE INTO meta (key, value) VALUES ('change', '0')");
        // A new name is drawn at each start, but OR IGNORE keeps the one already stored, so the
        // user stays the same across restarts.
        db.run("INSERT OR IGNORE INTO meta (key, value) VALUES ('user', ?)",
               {Bind::text("_" + UUID::random().string())});
    });
}

// The body is a plain function that cannot suspend, so the mutex is not held across a co_await.
template <class F> auto LocalCloud::locked(F body) -> decltype(body()) {
    std::lock_guard guard(mutex);
    try {
        return db.transaction(body);
    } catch (const CloudError&) {
        // Passed on unchanged so that callers see codes such as zoneNotFound; other standard
        // exceptions become the internal error below.
        throw;
    } catch (const std::exception& error) {
        throw CloudError(unreadable, error.what());
    }
}

// The number the zone got when it was created. Some callers use only the exception, as a check
// that the zone exists.
std::int64_t LocalCloud::incarnation(const std::string& zone) {
    auto found = db.scalar("SELECT incarnation FROM zones WHERE name = ?", {Bind::text(zone)});
    if (!found) throw CloudError(CloudError::zoneNotFound, "Zone not found");
    return std::stoll(*found);
}

// Two statements, so it must run inside a transaction to return the number it has just set. The
// counter starts at 0 and the first number given out is 1. All zones share it, so the numbers
// within one zone can have gaps.
std::int64_t LocalCloud::nextChange() {
    db.run("UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'change'");
    return std::stoll(db.scalar("SELECT value FROM meta WHERE key = 'change'").value_or("0"));
}

fs::path LocalCloud::assetFile(const std::string& zone, const std::string& name,
                               const std::string& field) const {
    // The separators keep shifted parts apart: zone "a" with name "bc" and zone "ab" with name "c"
    // give different keys. The hex digest has a fixed length and no slashes, so a name with any
    // characters still maps to one file directly under assets.
    std::string key = zone + "\n" + name + "\n" + field;
    return folder / "assets" / hex(crypto::sha256(Bytes(key.begin(), key.end())));
}

// Empty means there is no such row, while a CloudError inside the result means the row is there
// but malformed. Callers rely on the difference, and a missing zone is not noticed here.
std::optional<CloudResult<CloudRecord>> LocalCloud::load(const std::string& zone, const std::string& name,
                                                         const std::vector<std::string>* keys) {
    auto rows = db.run("SELECT type, created, fields FROM records WHERE zone = ? AND name = ?",
                       {Bind::text(zone), Bind::text(name)});
    if (rows.empty()) return std::nullopt;
    // Another process writes this file too: a record it left malformed is that record's error alone.
    try {
        CloudRecord record;
        record.type = rows[0][0];
        record.name = name;
        record.created = Date{static_cast<double>(std::stoll(rows[0][1])) / 1e6};
        Json fields = parseJson(rows[0][2]);
        record.plain = decodeFields(fields.at("plain"), keys);
        record.encrypted = decodeFields(fields.at("encrypted"), keys);
        // Checked explicitly because looping over a JSON object would walk its values and null
        // would pass as an empty list.
        if (!fields.at("assets").is_array()) throw std::invalid_argument("assets");
        for (const auto& field : fields.at("assets")) {
            auto key = field.get<std::string>();
            // Only the path is worked out; the file is neither opened nor checked.
            if (!keys || std::find(keys->begin(), keys->end(), key) != keys->end())
                record.assets[key] = assetFile(zone, name, key);
        }
        return record;
    } catch (const std::exception& error) {
        return CloudError(unreadable, "The record " + name + " cannot be read: " + error.what());
    }
}

asio::awaitable<int> LocalCloud::accountStatus() {
    co_return available;
}

asio::awaitable<std::string> LocalCloud::userRecordName() {
    co_return locked([&] { return db.scalar("SELECT value FROM meta WHERE key = 'user'").value_or(""); });
}

asio::awaitable<void> LocalCloud::saveZone(std::string zone) {
    locked([&] {
        // Saving an existing zone changes nothing, so change tokens made for it stay valid. A new
        // zone takes its number from the growing counter, so it differs from that of any earlier
        // zone of the same name.
        if (!db.scalar("SELECT 1 FROM zones WHERE name = ?", {Bind::text(zone)}))
            db.run("INSERT INTO zones (name, incarnation) VALUES (?, ?)",
                   {Bind::text(zone), Bind::integer(nextChange())});
    });
    co_return;
}

asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
LocalCloud::saveRecords(std::string zone, std::vector<CloudRecord> records) {
    // Taken once, so all records created by this call share one creation time.
    Date stamp = clock->now().adding(skew.load());
    co_return locked([&] {
        // Called for its exception alone; without it records could be written into a zone that
        // does not exist.
        incarnation(zone);
        std::map<std::string, CloudResult<CloudRecord>> saved;
        for (auto& record : records) {
            Json assets = Json::array();
            for (const auto& [field, file] : record.assets) {
                // The file is in place before the row that lists it is written. A failed copy
                // throws and so ends the whole batch. The row stores only the field's name, from
                // which load derives the path again.
                copyFile(file, assetFile(zone, record.name, field));
                assets.push_back(field);
            }
            Json fields = {{"plain", encodeFields(record.plain)},
                           {"encrypted", encodeFields(record.encrypted)},
                           {"assets", assets}};
            auto existing = db.scalar("SELECT created FROM records WHERE zone = ? AND name = ?",
                                      {Bind::text(zone), Bind::text(record.name)});
            // A record that is saved again keeps its first creation time; only a name without a
            // row gets the new stamp.
            std::int64_t created = existing ? std::stoll(*existing) : microseconds(stamp);
            db.run("INSERT OR REPLACE INTO records (zone, name, type, created, change, fields) VALUES (?, ?, "
                   "?, ?, ?, ?)",
                   {Bind::text(zone), Bind::text(record.name), Bind::text(record.type),
                    Bind::integer(created), Bind::integer(nextChange()), Bind::text(jsonText(fields))});
            // A name must not stand in both tables, or zoneChanges would report it as changed and
            // as deleted.
            db.run("DELETE FROM tombstones WHERE zone = ? AND name = ?",
                   {Bind::text(zone), Bind::text(record.name)});
            // Read back rather than echoed, so the caller gets the kept creation time and asset
            // paths that point to the store's copies.
            saved.emplace(record.name, load(zone, record.name, nullptr).value());
        }
        return saved;
    });
}

asio::awaitable<std::map<std::string, std::optional<CloudError>>>
LocalCloud::deleteRecords(std::string zone, std::vector<std::string> names) {
    co_return locked([&] {
        incarnation(zone);
        std::map<std::string, std::optional<CloudError>> results;
        for (const auto& name : names) {
            auto record = load(zone, name, nullptr);
            if (!record) {
                // A missing record is an error for its own name only; the rest of the batch goes
                // on.
                results[name] = CloudError(CloudError::unknownItem, "Record not found");
                continue;
            }
            // A malformed record yields no list of assets, but its row can still be deleted.
            if (const auto* readable = std::get_if<CloudRecord>(&*record))
                for (const auto& [field, file] : readable->assets) {
                    // A file that is already gone must not stop the deletion.
                    std::error_code ignored;
                    fs::remove(file, ignored);
                }
            db.run("DELETE FROM records WHERE zone = ? AND name = ?", {Bind::text(zone), Bind::text(name)});
            // The tombstone takes a fresh number, so a client whose token is older than the
            // deletion learns of it.
            db.run("INSERT OR REPLACE INTO tombstones (zone, name, change) VALUES (?, ?, ?)",
                   {Bind::text(zone), Bind::text(name), Bind::integer(nextChange())});
            // An empty entry means success.
            results[name] = std::nullopt;
        }
        return results;
    });
}

asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
LocalCloud::fetchRecords(std::string zone, std::vector<std::string> names) {
    co_return locked([&] {
        incarnation(zone);
        std::map<std::string, CloudResult<CloudRecord>> results;
        for (const auto& name : names) {
            // The result may itself be a CloudError for a malformed row, which is passed on under
            // that name without failing the others.
            if (auto record = load(zone, name, nullptr))
                results.emplace(name, std::move(*record));
            else
                results.emplace(name, CloudError(CloudError::unknownItem, "Record not found"));
        }
        return results;
    });
}

asio::awaitable<CloudChanges> LocalCloud::zoneChanges(std::string zone, std::optional<std::string> token,
                                                      std::vector<std::string> keys) {
    // Read once, so the query and the trimming below use the same limit even if the setting
    // changes meanwhile.
    std::size_t limit = pageSize.load();
    co_return locked([&] {
        std::int64_t current = incarnation(zone);
        // Numbers start at 1, so without a token everything in the zone counts as changed,
        // tombstones included.
        std::int64_t since = 0;
        if (token) {
            auto colon = token->find(':');
            // No zone has the number -1, so a token whose first part cannot be parsed ends as
            // expired below.
            std::int64_t made = -1;
            try {
                made = std::stoll(token->substr(0, colon));
                since = std::stoll(token->substr(colon + 1));
            } catch (const std::exception&) {
            }
            // A token of an earlier zone of this name, or no token at all.
            if (colon == std::string::npos || made != current)
                throw CloudError(CloudError::changeTokenExpired, "Change token expired");
        }
        // Every save and deletion takes its own number, so the order has no ties and a page can
        // end after any row. One row beyond the limit is asked for to learn whether more follow.
        // With a limit of 2 and changes 5, 6 and 9, three rows come back, 9 is dropped, and the
        // token ends in 6; the next call starts with 9.
        auto rows = db.run("SELECT name, change, 0 FROM records WHERE zone = ? AND change > ? UNION ALL "
                           "SELECT name, change, 1 FROM tombstones WHERE zone = ? AND change > ? "
                           "ORDER BY 2 LIMIT ?",
                           {Bind::text(zone), Bind::integer(since), Bind::text(zone), Bind::integer(since),
                            Bind::integer(static_cast<std::int64_t>(limit) + 1)});
        CloudChanges changes;
        changes.more = rows.size() > limit;
        if (changes.more) rows.resize(limit);
        // Starts at the old position, so an empty page returns a token that does not fall back.
        std::int64_t last = since;
        for (const auto& row : rows) {
            last = std::stoll(row[1]);
            // The third column tells the tables apart: 1 for a tombstone, 0 for a record.
            if (row[2] == "1")
                changes.deleted.push_back(row[0]);
            else if (auto record = load(zone, row[0], &keys))
                changes.changed.emplace(row[0], std::move(*record));
        }
        // The zone's number, then the last change handed out: "3:6" for zone number 3 read up to
        // change 6.
        changes.token = std::to_string(current) + ":" + std::to_string(last);
        return changes;
    });
}

} // namespace fb
