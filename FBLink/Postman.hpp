#pragma once
// The relay's postman: owns one box of a mailbox, polls it, hands each letter to its channel's pipe,
// accepts channels the other side opens, opens channels to another box, and sweeps old letters away.
// Its state lives on its own strand; the polling loop holds it weakly between passes. It owns its open
// pipes, which refer back to it weakly, so a loop that ends before a channel's end was handled frees both.

#include "LinkClock.hpp"
#include "Mailbox.hpp"

#include "FBCore/Locked.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fb {

class MailboxPipe;

class Postman : public std::enable_shared_from_this<Postman> {
public:
    /// The age after which a letter is dropped unread, and an ended channel forgotten.
    static constexpr double stale = 600;
    /// Passes in a row that failed to read the box before the postman says it is in trouble.
    static constexpr int failuresToReport = 3;
    /// Receives each channel the other side opens; called on the postman's strand, so it only hands on.
    using Accept = std::function<void(std::shared_ptr<MailboxPipe>)>;

    /// An idle postman for the box: it polls once serve() or connect() starts it.
    static std::shared_ptr<Postman> make(const asio::any_io_executor& executor,
                                         std::shared_ptr<LinkClock> clock, std::shared_ptr<Mailbox> mailbox,
                                         std::string box);
    /// Ends the channels still open: a waiting read fails at once instead of at its time-out.
    ~Postman();
    Postman(const Postman&) = delete;
    Postman& operator=(const Postman&) = delete;

    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
    const std::string& box() const { return box_; }
    const std::shared_ptr<LinkClock>& clock() const { return clock_; }
    /// Where the pipes run their own tasks and timers.
    const asio::any_io_executor& executor() const { return executor_; }

    /// Sets (replaces) the callback and starts polling.
    asio::awaitable<void> serve(Accept accept);
    /// Whether the polling loop exists.
    asio::awaitable<bool> running();
    /// Why the box could not be read, once that failed `failuresToReport` passes in a row; empty again
    /// after a pass that read it. Callable from any thread.
    std::string trouble() const { return troubleText.current(); }
    /// Stops polling, drops the callback and ends every open channel normally.
    asio::awaitable<void> stop();
    /// A new, unopened channel to the box, answered into this postman's own box.
    asio::awaitable<std::shared_ptr<MailboxPipe>> connect(std::string to);
    /// Records an open channel as ended; on a side without a callback the last one stops the polling.
    asio::awaitable<void> forget(UUID channel);

    /// For pipes: a letter was left (keeps the busy pace), and a channel ended. Both are posted.
    void posted();
    void ended(UUID channel);

private:
    struct Loop {
        std::shared_ptr<asio::cancellation_signal> signal;
        std::shared_ptr<bool> cancelled;
    };

    Postman(const asio::any_io_executor& executor, std::shared_ptr<LinkClock> clock,
            std::shared_ptr<Mailbox> mailbox, std::string box);

    template <class F> auto onStrand(F body);
    void start();
    void cancelLoop();
    void forgetNow(const UUID& channel);
    double pause() const;
    asio::awaitable<void> collect();
    void handOver(const Letter& letter);
    static asio::awaitable<void> run(std::weak_ptr<Postman> postman, std::shared_ptr<Mailbox> mailbox,
                                     std::string box, std::shared_ptr<bool> cancelled);

    const asio::any_io_executor executor_;
    const asio::any_io_executor strand; ///< everything below is touched only there
    const std::shared_ptr<LinkClock> clock_;
    const std::shared_ptr<Mailbox> mailbox_;
    const std::string box_;
    std::map<UUID, std::shared_ptr<MailboxPipe>> pipes;
    std::map<UUID, Date> endedAt;
    Accept accept;
    std::optional<Loop> loop;
    Date lastMail;
    Date lastSweep;
    int failures = 0; ///< passes in a row that could not read the box
    Locked<std::string> troubleText;
};

} // namespace fb
