#pragma once
// The record store of the cloud mailbox on this machine: a SQLite file (WAL) and a folder of attached
// files, which two processes may share. Every change takes the next change number; deletions leave
// tombstones, so a change token (the zone's incarnation and a change number) tells what changed since.

#include "CloudDatabase.hpp"
#include "LinkClock.hpp"
#include "LinkMessages.hpp"

#include "FBStore/SQLite.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

namespace fb {

class LocalCloud final : public CloudDatabase {
public:
    /// The largest attached file stored or read: the largest frame.
    static constexpr std::uint64_t largestAsset = LinkLimits::frame;

    /// Opens (or makes) the store in the folder, which is made private to the user, with its folder of
    /// attached files. A link in place of either, or of the database, is refused. Throws HostError.
    LocalCloud(const std::filesystem::path& folder, std::shared_ptr<LinkClock> clock = bootClock());

    /// Changes per page of the change feed (at least 1).
    void setPageSize(std::size_t size) { pageSize = size < 1 ? 1 : size; }
    /// How far the store's clock, which dates new records, runs ahead of the local clock (seconds).
    void setSkew(double seconds) { skew = seconds; }

    asio::awaitable<int> accountStatus() override;
    asio::awaitable<std::string> userRecordName() override;
    asio::awaitable<void> saveZone(std::string zone) override;
    asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
    saveRecords(std::string zone, std::vector<CloudRecord> records) override;
    asio::awaitable<std::map<std::string, std::optional<CloudError>>>
    deleteRecords(std::string zone, std::vector<std::string> names) override;
    asio::awaitable<std::map<std::string, CloudResult<CloudRecord>>>
    fetchRecords(std::string zone, std::vector<std::string> names) override;
    asio::awaitable<CloudChanges> zoneChanges(std::string zone, std::optional<std::string> token,
                                              std::vector<std::string> keys) override;

private:
    /// Runs the body under the connection's lock; store failures become a CloudError.
    template <class F> auto locked(F body) -> decltype(body());
    /// The zone's incarnation; CloudError zoneNotFound when there is none.
    std::int64_t incarnation(const std::string& zone);
    std::int64_t nextChange();
    /// The stored record with the given keys (all without keys), its error when it is malformed, or none.
    std::optional<CloudResult<CloudRecord>> load(const std::string& zone, const std::string& name,
                                                 const std::vector<std::string>* keys);
    std::filesystem::path assetFile(const std::string& zone, const std::string& name,
                                    const std::string& field) const;

    const std::filesystem::path folder;
    const std::shared_ptr<LinkClock> clock;
    std::atomic<std::size_t> pageSize = 400;
    std::atomic<double> skew = 0;
    std::mutex mutex; ///< guards the connection
    SQLite db;
};

} // namespace fb
