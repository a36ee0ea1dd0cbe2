#pragma once
// The engine's persistence: one SQLite database per data directory, records stored as JSON beside
// their key columns, a global change counter for incremental sync, and command receipts.

#include "SQLite.hpp"
#include "WriterLock.hpp"

#include "FBCore/Values.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace fb {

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

    /// Adds 1 to the change counter and stores it; the counter in memory stays raised on failure.
    std::int64_t bump();

    template <class Body> auto transaction(Body&& body) -> decltype(body()) {
        return db.transaction(std::forward<Body>(body));
    }

private:
    static void migrate(SQLite& db, const std::filesystem::path& url);
    void setMeta(const std::string& key, const std::string& value);

    // Declared in this order so that the connection closes before the lock is freed.
    UUID epoch_;
    std::filesystem::path directory_;
    Clock clock;
    WriterLock lock;
    SQLite db;
    std::string hostID_;
    std::int64_t version_ = 0;
};

} // namespace fb
