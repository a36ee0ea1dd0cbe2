#pragma once
// The engine's persistence: one SQLite database per data directory, records stored as JSON beside
// their key columns, a global change counter for incremental sync, and command receipts.

#include "SQLite.hpp"
#include "StoreCoding.hpp"
#include "WriterLock.hpp"

#include "FBCore/AgentSettings.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBCore/Mine.hpp"
#include "FBCore/Project.hpp"
#include "FBCore/TaskRecord.hpp"
#include "FBCore/Timeline.hpp"
#include "FBCore/Values.hpp"
#include "FBCore/WireReceipt.hpp"
#include "FBCore/WireRemote.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace fb {

/// A commit that holds work of confined agents, in a project's repository: one the engine saved from such
/// work or made on it. It stays theirs, past its task, until the user accepts it.
struct ConfinedCommit {
    UUID project;
    std::string commit;
    std::vector<AgentKind> agents;
    bool accepted = false;

    bool operator==(const ConfinedCommit&) const = default;
};

class Store {
public:
    static constexpr std::int64_t schemaVersion = 3;
    using Clock = std::function<Date()>;

    /// Opens the store in `directory`: creates it, takes the writer lock, opens, migrates and checks the
    /// database, reads the host identity and the change counter, and records a new epoch.
    explicit Store(std::filesystem::path directory, Clock clock = Date::now);

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& hostID() const { return hostID_; }
    const UUID& epoch() const { return epoch_; }
    std::int64_t version() const { return version_; }

    // ---- coding

    /// The value's JSON in the store's form.
    template <class T> static std::string json(const T& value) {
        return storeText(toJsonText(value, DateChannel::store));
    }
    /// Throws DecodeError.
    template <class T> static T decode(std::string_view text) {
        return fromJsonText<T>(text, DateChannel::store);
    }
    /// FNV-1a of the value's store JSON, as lower-case hexadecimal without leading zeros.
    template <class T> static std::string hash(const T& value) { return fingerprintHex(json(value)); }

    // ---- change counter

    /// Adds 1 to the change counter and stores it; the counter in memory stays raised on failure.
    std::int64_t bump();

    template <class Body> auto transaction(Body&& body) -> decltype(body()) {
        return db.transaction(std::forward<Body>(body));
    }

    // ---- records
    // Reads leave out a row that does not decode (reported once on standard error) and keep it stored.

    /// The stored settings, normalised; the defaults when there are none (as they are) or they cannot be
    /// read.
    HostSettings settings();
    /// Writes the settings as they are. Stored settings that cannot be read are first kept aside under
    /// the meta key "unreadableSettings".
    void save(const HostSettings& settings);

    /// Usage limits by key; empty when there are none or they cannot be read.
    std::map<std::string, UsageLimit> limits();
    void save(const std::map<std::string, UsageLimit>& limits);

    std::vector<Project> projects();
    void save(const Project& project);
    /// Deletes the project with its tasks (and their items) and its Mine groups.
    void deleteProject(const UUID& id);
    std::vector<TaskRecord> tasks();
    /// A task saved again keeps the project column of its first save.
    void save(const TaskRecord& task);
    /// Deletes the task with its items.
    void deleteTask(const UUID& id);
    std::vector<MineGroup> groups();
    /// A group saved again keeps the project column of its first save.
    void save(const MineGroup& group);
    void deleteGroup(const UUID& id);
    std::vector<PairedDevice> devices();
    /// Stores the device with `connected` false.
    void save(const PairedDevice& device);
    /// Deletes the device and every receipt of `client`.
    void deleteDevice(const std::string& id, const std::string& client);

    // ---- work of confined agents, beside the tasks' records (no client reads it)

    /// The confined agents whose work each task's worktree holds, by task; a task whose worktree holds none
    /// is not listed.
    std::map<UUID, std::vector<AgentKind>> cagedWork();
    /// Stores the confined agents whose work the task's worktree holds (none: the row goes); the task's
    /// deletion removes them.
    void saveCagedWork(const UUID& task, const std::vector<AgentKind>& kinds);
    /// Every recorded commit that holds confined agents' work, accepted ones included.
    std::vector<ConfinedCommit> confinedCommits();
    /// Stores the commit's record over an earlier one of the same commit; only its project's deletion
    /// removes it.
    void save(const ConfinedCommit& commit);
    /// Whether the heads of the branches of tasks marked before commits were recorded are still to be
    /// recorded (git knows them, the store does not).
    bool markedBranchesPending();
    void markedBranchesRecorded();

    // ---- timeline items

    /// Stamps the item with a new version, gives a new item (seq 0) its sequence number, and stores it.
    TimelineItem put(TimelineItem item);
    /// The task's items written after change version `after`, in ascending seq.
    std::vector<TimelineItem> items(const UUID& task, std::int64_t after);
    /// At most `limit` of the task's newest items below seq `before`, in ascending seq.
    std::vector<TimelineItem> items(const UUID& task, std::int64_t before, std::int64_t limit);
    std::int64_t itemCount(const UUID& task);
    /// The task's items still open (status running), in ascending seq.
    std::vector<TimelineItem> openItems(const UUID& task);

    // ---- command receipts

    /// The stored command hash and receipt of a client's command id.
    std::optional<std::pair<std::string, Receipt>> receipt(const std::string& client, const UUID& id);
    /// Stores the receipt; an existing one keeps its hash and time and takes the new receipt.
    void save(const Receipt& receipt, const std::string& client, const std::string& hash);
    /// Removes receipts stored more than `olderThan` days before now.
    void pruneReceipts(std::int64_t olderThan);

private:
    /// The meta key of a task's confined agents' work, before the task's id.
    static constexpr std::string_view cagedKey = "cagedWork:";
    /// The meta key present while `markedBranchesPending`.
    static constexpr std::string_view markedBranchesKey = "confinedBranchesPending";

    static void migrate(SQLite& db, const std::filesystem::path& url);
    void setMeta(const std::string& key, const std::string& value);
    std::int64_t nowSeconds() const;

    /// Decodes the rows of (key, data) that `sql` selects; a row that does not decode is left out and
    /// reported once. Room for `expected` records is made at once.
    template <class T>
    std::vector<T> decodeRows(std::string_view table, std::string_view sql,
                              const std::vector<Bind>& binds = {}, std::size_t expected = 0);
    void reportUnreadable(std::string_view table, const std::string& key, const DecodeError& error);
    /// Runs an upsert with the key binds followed by the record's JSON.
    template <class T> void upsert(std::string_view sql, std::vector<Bind> keys, const T& record) {
        keys.push_back(Bind::text(json(record)));
        db.run(sql, keys);
    }

    // Declared in this order so that the connection closes before the lock is freed.
    UUID epoch_;
    std::filesystem::path directory_;
    Clock clock;
    WriterLock lock;
    SQLite db;
    std::string hostID_;
    std::int64_t version_ = 0;
    std::set<std::string> reported;
};

template <class T>
std::vector<T> Store::decodeRows(std::string_view table, std::string_view sql, const std::vector<Bind>& binds,
                                 std::size_t expected) {
    if constexpr (detail::readsText<T>()) {
        // Read straight from each row, at about the cost of reading it: no threads are worth their start.
        std::vector<T> records;
        records.reserve(expected);
        db.each(sql, binds, [&](const SQLite::Columns& row) {
            try {
                records.push_back(decode<T>(row[1]));
            } catch (const DecodeError& error) {
                reportUnreadable(table, std::string(row[0]), error);
            }
        });
        return records;
    }
    // Parsing JSON costs many times what reading the rows does: rows are read in order, a batch at a
    // time, and each batch is decoded on a thread of its own while the next is read. At most a few
    // batches of text are in memory at once.
    constexpr std::size_t batchRows = 256;
    using Rows = std::vector<std::pair<std::string, std::string>>; // key and data
    using Decoded = std::vector<std::variant<T, std::pair<std::string, DecodeError>>>;
    auto decodeBatch = [](Rows rows) {
        Decoded out;
        out.reserve(rows.size());
        for (auto& [key, data] : rows) {
            try {
                out.emplace_back(std::in_place_index<0>, decode<T>(data));
            } catch (const DecodeError& error) {
                out.emplace_back(std::in_place_index<1>, std::move(key), error);
            }
        }
        return out;
    };
    std::vector<T> records;
    records.reserve(expected);
    std::deque<std::future<Decoded>> pending;
    auto collect = [&] {
        for (auto& entry : pending.front().get()) {
            if (auto* record = std::get_if<0>(&entry))
                records.push_back(std::move(*record));
            else
                reportUnreadable(table, std::get<1>(entry).first, std::get<1>(entry).second);
        }
        pending.pop_front();
    };
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    Rows batch;
    auto dispatch = [&] {
        if (pending.size() >= workers) collect();
        auto rows = std::make_shared<Rows>(std::move(batch));
        batch = {};
        try {
            pending.push_back(std::async(std::launch::async, [&decodeBatch, rows] {
                ::pthread_setname_np(::pthread_self(), "fb.store.decode");
                return decodeBatch(std::move(*rows));
            }));
        } catch (const std::system_error&) {
            // No thread to be had: the batch is decoded here when it is collected.
            pending.push_back(std::async(std::launch::deferred, decodeBatch, std::move(*rows)));
        }
    };
    db.each(sql, binds, [&](const SQLite::Columns& row) {
        batch.emplace_back(row[0], row[1]);
        if (batch.size() == batchRows) dispatch();
    });
    // A short read (most are) is decoded right here.
    if (pending.empty()) {
        pending.push_back(std::async(std::launch::deferred, decodeBatch, std::move(batch)));
    } else if (!batch.empty()) {
        dispatch();
    }
    while (!pending.empty())
        collect();
    return records;
}

} // namespace fb
