/*
 * Wraps one SQLite connection and turns its errors into HostError. Every query goes through each,
 * which takes the kept statement for the text, binds, steps through the rows and resets it on the
 * way out; run copies those rows and scalar picks the first value from run.
 */
#include "SQLite.hpp"

#include <sqlite3.h>

namespace fb {

namespace {

/// Makes a kept statement ready for its next use on every path.
struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

} // namespace

SQLite::SQLite(const std::filesystem::path& file, Links links) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (links == Links::refuse) flags |= SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        // The message is copied first because it belongs to that handle; a null handle means
        // memory ran out.
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(SQLITE_NOMEM);
        sqlite3_close(handle);
        handle = nullptr;
        throw HostError("Database: " + message);
    }
    sqlite3_busy_timeout(handle, 3000);
}

SQLite::~SQLite() {
    // Statements go before the connection, since sqlite3_close refuses to close while any remain.
    for (auto& [sql, stmt] : statements)
        sqlite3_finalize(stmt);
    sqlite3_close(handle);
}

void SQLite::fail() const {
    throw HostError(std::string("Database: ") + sqlite3_errmsg(handle));
}

sqlite3_stmt* SQLite::prepared(std::string_view sql) {
    if (auto found = statements.find(sql); found != statements.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail();
    }
    statements.emplace(sql, stmt);
    return stmt;
}

int SQLite::Columns::size() const {
    return sqlite3_column_count(stmt);
}

std::string_view SQLite::Columns::operator[](int column) const {
    // The text is fetched before its length, because the fetch may convert the value and so change
    // the byte count.
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : "";
}

void SQLite::each(std::string_view sql, const std::vector<Bind>& binds,
                  const std::function<void(const Columns&)>& body) {
    // Equal text means the same statement object, so the body must not run this same text again:
    // that would disturb the row being read.
    sqlite3_stmt* stmt = prepared(sql);
    // Also runs when a bind fails or the body throws; a statement left mid-way would keep its read
    // transaction open.
    Reset reset{stmt};
    int position = 1;
    for (const Bind& bind : binds) {
        int rc = std::holds_alternative<std::string>(bind.value)
                     ? sqlite3_bind_text(stmt, position, std::get<std::string>(bind.value).c_str(), -1,
                                         SQLITE_TRANSIENT)
                     : sqlite3_bind_int64(stmt, position, std::get<std::int64_t>(bind.value));
        if (rc != SQLITE_OK) fail();
        ++position;
    }
    const Columns row(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        body(row);
    if (rc != SQLITE_DONE) fail();
}

Rows SQLite::run(std::string_view sql, const std::vector<Bind>& binds) {
    Rows rows;
    each(sql, binds, [&](const Columns& row) {
        Row& texts = rows.emplace_back();
        // Copied, because the column views last only until the next step.
        for (int c = 0; c < row.size(); ++c)
            texts.emplace_back(row[c]);
    });
    return rows;
}

// Reads all rows before taking the first. A NULL comes back as an empty string, and only a missing
// row or column gives nothing.
std::optional<std::string> SQLite::scalar(std::string_view sql, const std::vector<Bind>& binds) {
    Rows rows = run(sql, binds);
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return std::move(rows.front().front());
}

bool SQLite::inTransaction() const {
    // SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK; transaction uses this to
    // join one already open.
    return sqlite3_get_autocommit(handle) == 0;
}

std::int64_t SQLite::lastInsertRowID() const {
    return sqlite3_last_insert_rowid(handle);
}

} // namespace fb
