#include "SQLite.hpp"

#include <sqlite3.h>

namespace fb {

namespace {

/// Finalizes a prepared statement on every path.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

} // namespace

SQLite::SQLite(const std::filesystem::path& file) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(SQLITE_NOMEM);
        sqlite3_close(handle);
        handle = nullptr;
        throw HostError("Database: " + message);
    }
    sqlite3_busy_timeout(handle, 3000);
}

SQLite::~SQLite() {
    sqlite3_close(handle);
}

void SQLite::fail() const {
    throw HostError(std::string("Database: ") + sqlite3_errmsg(handle));
}

Rows SQLite::run(std::string_view sql, const std::vector<Bind>& binds) {
    Statement statement;
    if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &statement.stmt, nullptr) !=
        SQLITE_OK)
        fail();
    int position = 1;
    for (const Bind& bind : binds) {
        int rc = std::holds_alternative<std::string>(bind.value)
                     ? sqlite3_bind_text(statement.stmt, position, std::get<std::string>(bind.value).c_str(),
                                         -1, SQLITE_TRANSIENT)
                     : sqlite3_bind_int64(statement.stmt, position, std::get<std::int64_t>(bind.value));
        if (rc != SQLITE_OK) fail();
        ++position;
    }
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
        int columns = sqlite3_column_count(statement.stmt);
        Row& row = rows.emplace_back();
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement.stmt, c));
            row.emplace_back(
                text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.stmt, c)))
                     : std::string());
        }
    }
    if (rc != SQLITE_DONE) fail();
    return rows;
}

std::optional<std::string> SQLite::scalar(std::string_view sql, const std::vector<Bind>& binds) {
    Rows rows = run(sql, binds);
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return std::move(rows.front().front());
}

bool SQLite::inTransaction() const {
    return sqlite3_get_autocommit(handle) == 0;
}

std::int64_t SQLite::lastInsertRowID() const {
    return sqlite3_last_insert_rowid(handle);
}

} // namespace fb
