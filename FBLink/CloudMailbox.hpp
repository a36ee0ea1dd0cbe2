#pragma once
// The mailbox kept as records in the user's private cloud database, in the zone "Link". It keeps an index
// of letter headers brought up to date by the zone's change feed, fetches frames only for the box asked
// for, bounds every request to 30 seconds, and remembers deletions to try again. Its state is in lock
// boxes that are never held while a request runs.

#include "CloudDatabase.hpp"
#include "LinkClock.hpp"
#include "Mailbox.hpp"

#include "FBCore/Completion.hpp"
#include "FBCore/Locked.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace fb {

class CloudMailbox final : public Mailbox, public std::enable_shared_from_this<CloudMailbox> {
public:
    /// Receives each log line; by default it goes to standard error after "[icloud] ".
    using Log = std::function<void(const std::string&)>;

    static constexpr const char* zone = "Link";
    /// The longest any one request may take.
    static constexpr double requestLimit = 30;
    /// Longer frames travel as an attached file.
    static constexpr std::size_t largestField = 524288;
    /// Records per fetch or delete request.
    static constexpr std::size_t batch = 200;

    /// Makes no request.
    static std::shared_ptr<CloudMailbox> make(std::shared_ptr<CloudDatabase> database, bool sealed,
                                              std::shared_ptr<LinkClock> clock = bootClock(),
                                              Log log = nullptr);
    /// Whether this copy may use the cloud mailbox: only when it was given a cloud store.
    static bool entitled(const std::optional<std::filesystem::path>& cloudStore);
    /// The record name of a letter's name: the first 20 bytes of its SHA-256, in lower-case hexadecimal.
    static std::string recordName(const std::string& letterName);

    const bool sealed;

    Pace pace() const override { return {1, 10}; }
    double patience() const override { return 4; }
    /// The cloud's clock: local time moved by the offset the last post measured.
    Date now() override;
    /// Checks the account and makes the zone; asks again at most once a minute.
    asio::awaitable<void> ready() override;
    asio::awaitable<void> post(Letter letter) override;
    asio::awaitable<std::vector<Letter>> letters(std::string box) override;
    asio::awaitable<void> remove(std::vector<Letter> letters) override;
    /// Also retries every deletion that failed before.
    asio::awaitable<void> sweep(Date before) override;
    /// Sleeps the time-out; polling only.
    asio::awaitable<void> wait(std::string box, double timeout) override;
    /// The record name of the signed-in user's record.
    asio::awaitable<std::string> account();

private:
    struct State {
        bool prepared = false;
        Date checked{-63114076800.0};
        std::optional<std::string> token;
        /// Headers (empty frames) of the letters known in the zone, by letter name.
        std::map<std::string, Letter> seen;
        /// Letter names whose deletion failed.
        std::set<std::string> leftover;
        /// The cloud's clock minus the local clock, in seconds.
        double offset = 0;
    };

    CloudMailbox(std::shared_ptr<CloudDatabase> database, bool sealed, std::shared_ptr<LinkClock> clock,
                 Log log);

    template <class T> asio::awaitable<T> bounded(asio::awaitable<T> request);
    [[noreturn]] void saveFailed(std::exception_ptr failure);
    static std::optional<Letter> heading(const CloudRecord& record, Date now);
    static const CloudValue* value(const CloudRecord& record, const std::string& key);
    asio::awaitable<void> refresh();
    asio::awaitable<void> fetchChanges();
    asio::awaitable<void> erase(std::set<std::string> names);

    const std::shared_ptr<CloudDatabase> database;
    const std::shared_ptr<LinkClock> clock;
    const Log log;
    Locked<State> state;
    Locked<std::shared_ptr<Completion<std::exception_ptr>>> fetching;
};

} // namespace fb
