#pragma once
// One SQLite connection: statements with bound parameters, every column read as text, write
// transactions. Every failure is a HostError "Database: " + SQLite's message. Each statement text is
// prepared once and kept for the connection's life: the engine runs the same few statements again and
// again, and preparing costs as much as running a small one.

#include "FBCore/HostError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace fb {

/// One statement parameter, bound to the "?" placeholders in order.
struct Bind {
    std::variant<std::string, std::int64_t> value;

    /// Bound as UTF-8 text up to its first NUL character.
    static Bind text(std::string text) { return Bind{std::move(text)}; }
    static Bind integer(std::int64_t number) { return Bind{number}; }
};

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class SQLite {
public:
    /// The row a statement stands on: a column's text is read when asked for (NULL is ""), and lasts
    /// until the next row.
    class Columns {
    public:
        explicit Columns(sqlite3_stmt* stmt) : stmt(stmt) {}
        int size() const;
        std::string_view operator[](int column) const;

    private:
        sqlite3_stmt* stmt;
    };

    /// Whether the path may lead through symbolic links: a file another party can plant is opened with
    /// `refuse`, which fails on a link anywhere in the path.
    enum class Links { follow, refuse };

    /// Opens (or creates) the database file with a busy time-out of 3 seconds. One thread at a time uses
    /// a connection (its kept statements are not shared either), so SQLite's own locking is left off.
    explicit SQLite(const std::filesystem::path& file, Links links = Links::follow);
    ~SQLite();
    SQLite(const SQLite&) = delete;
    SQLite& operator=(const SQLite&) = delete;

    /// Runs the first statement of `sql`; every row with every column as text (NULL is "").
    Rows run(std::string_view sql, const std::vector<Bind>& binds = {});
    /// Runs the first statement of `sql` and hands each row to `body` as it comes.
    void each(std::string_view sql, const std::vector<Bind>& binds,
              const std::function<void(const Columns&)>& body);
    /// The first column of the first row, if any.
    std::optional<std::string> scalar(std::string_view sql, const std::vector<Bind>& binds = {});
    /// The row id of the latest successful INSERT on this connection.
    std::int64_t lastInsertRowID() const;

    /// Runs `body` inside BEGIN IMMEDIATE … COMMIT; rolls back and rethrows on any failure. Inside an
    /// open transaction the body joins it, and a failure reaches the outer one.
    template <class Body> auto transaction(Body&& body) -> decltype(body());

private:
    [[noreturn]] void fail() const;
    bool inTransaction() const;
    /// The prepared statement of `sql`, made on first use.
    sqlite3_stmt* prepared(std::string_view sql);

    sqlite3* handle = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements;
};

template <class Body> auto SQLite::transaction(Body&& body) -> decltype(body()) {
    if (inTransaction()) return body();
    run("BEGIN IMMEDIATE");
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            run("COMMIT");
        } else {
            auto result = body();
            run("COMMIT");
            return result;
        }
    } catch (...) {
        try {
            run("ROLLBACK");
        } catch (const HostError&) {
        }
        throw;
    }
}

} // namespace fb
