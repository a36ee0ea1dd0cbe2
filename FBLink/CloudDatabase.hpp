#pragma once
// The record store behind the cloud mailbox: the seven requests it makes of a private database, and what
// it relies on of records and errors.

#include "FBCore/Values.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fb {

/// A failure of the store: its code, and its description for the user.
class CloudError : public std::exception {
public:
    static constexpr int unknownItem = 11;
    static constexpr int changeTokenExpired = 21;
    static constexpr int zoneNotFound = 26;

    CloudError(int code, std::string description) : code(code), description(std::move(description)) {
        text = "<CloudError " + std::to_string(code) + " \"" + this->description + "\">";
    }
    const char* what() const noexcept override { return text.c_str(); }

    int code;
    /// The localized description.
    std::string description;
    /// The full text form, with the code.
    std::string text;
};

/// A field's value: text, a signed 64-bit number, or bytes.
using CloudValue = std::variant<std::string, std::int64_t, Bytes>;

struct CloudRecord {
    std::string type;
    /// The record's name within its zone.
    std::string name;
    /// Set by the store when the record is first saved.
    std::optional<Date> created;
    std::map<std::string, CloudValue> plain;
    std::map<std::string, CloudValue> encrypted;
    /// Attached files: a local file to send on a save, a readable local copy after a fetch.
    std::map<std::string, std::filesystem::path> assets;
};

template <class T> using CloudResult = std::variant<T, CloudError>;

/// One page of a zone's change feed.
struct CloudChanges {
    /// By record name: the changed record (only the asked keys), or why it could not be read.
    std::map<std::string, CloudResult<CloudRecord>> changed;
    std::vector<std::string> deleted;
    std::string token;
    bool more = false;
};

class CloudDatabase {
public:
    /// The account states the store reports; other numbers may come too.
    enum AccountStatus : int {
        couldNotDetermine = 0,
        available = 1,
        restricted = 2,
        noAccount = 3,
        temporarilyUnavailable = 4
    };

    virtual ~CloudDatabase() = default;

    virtual asio::awaitable<int> accountStatus() = 0;
    /// The record name of the signed-in user's record.
    virtual asio::awaitable<std::string> userRecordName() = 0;
    /// Creates the zone; an existing one is kept.
    virtual asio::awaitable<void> saveZone(std::string zone) = 0;
    /// Saves every field of each record, replacing a stored one of the same name, all or nothing. By
    /// record name: the saved record with its creation date, or the error.
    virtual asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
    saveRecords(std::string zone, std::vector<CloudRecord> records) = 0;
    /// Deletes the named records, each on its own. By record name: nothing for success, or the error.
    virtual asio::awaitable<std::map<std::string, std::optional<CloudError>>>
    deleteRecords(std::string zone, std::vector<std::string> names) = 0;
    /// By record name: the record with all its fields, or the error.
    virtual asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
    fetchRecords(std::string zone, std::vector<std::string> names) = 0;
    /// The next page of changes since the token (none: from the beginning), with only the given keys.
    virtual asio::awaitable<CloudChanges> zoneChanges(std::string zone, std::optional<std::string> token,
                                                      std::vector<std::string> keys) = 0;
};

} // namespace fb
