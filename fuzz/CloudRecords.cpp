// Records of the local cloud store as another process sharing its file may have left them: the input is
// a record's type, creation column, field document and a change token. Reading them fails only with the
// store's own error; what reads as a record saves and reads back as itself.

#include "FuzzRun.hpp"
#include "FuzzSupport.hpp"

#include "FBLink/LocalCloud.hpp"
#include "FBStore/SQLite.hpp"

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace fb;

const fs::path folder = fs::temp_directory_path() / ("fb-fuzz-cloud-" + std::to_string(::getpid()));

LocalCloud& cloud() {
    static LocalCloud store = [] {
        fs::remove_all(folder);
        return LocalCloud(folder);
    }();
    static const bool zone = (fuzz::finish(store.saveZone("z")), true);
    (void)zone;
    return store;
}

/// Runs a read of the store; false when it failed with the store's error.
template <class T> std::optional<T> read(asio::awaitable<T> operation) {
    try {
        return fuzz::finish(std::move(operation));
    } catch (const CloudError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::sized(fuzz::text(data, size), 4);
    parts.resize(4);
    auto& store = cloud();
    {
        SQLite db(folder / "cloud.sqlite");
        db.run("DELETE FROM records");
        db.run(
            "INSERT INTO records (zone, name, type, created, change, fields) VALUES ('z', 'r', ?, ?, 1, ?)",
            {Bind::text(std::string(parts[0])), Bind::text(std::string(parts[1])),
             Bind::text(std::string(parts[2]))});
    }
    std::optional<std::string> token;
    if (!parts[3].empty()) token = std::string(parts[3]);
    (void)read(store.zoneChanges("z", token, {"a", "b"}));

    auto fetched = read(store.fetchRecords("z", {"r"}));
    if (!fetched) return 0;
    fuzz::require(fetched->size() == 1 && fetched->count("r"), "a fetch answers for the asked record");
    auto* record = std::get_if<CloudRecord>(&fetched->at("r"));
    if (!record) return 0;
    record->assets.clear(); // their files are not there
    auto saved = read(store.saveRecords("z", {*record}));
    fuzz::require(saved.has_value(), "a record that reads saves");
    auto again = read(store.fetchRecords("z", {"r"}));
    fuzz::require(again && std::holds_alternative<CloudRecord>(again->at("r")), "and reads again");
    const auto& back = std::get<CloudRecord>(again->at("r"));
    fuzz::require(back.type == record->type && back.plain == record->plain &&
                      back.encrypted == record->encrypted && back.created == record->created,
                  "a saved record reads back as itself");
    return 0;
}
