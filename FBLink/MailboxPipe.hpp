#pragma once
// One end of a relayed channel: frames go out as numbered letters, and letters that arrive late, twice
// or out of order come back as an ordered stream that ends with the other side's goodbye. One lock
// guards the state; nothing is called into the mailbox, the postman or a waiting receiver under it.

#include "LinkPipe.hpp"
#include "Postman.hpp"

#include "FBCore/Completion.hpp"

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fb {

class MailboxPipe final : public LinkPipe, public std::enable_shared_from_this<MailboxPipe> {
public:
    /// How long a receive without a time-out of its own waits.
    static constexpr double idle = 180;

    /// What a dialing end's first letter carries: its own box and the first frame.
    struct Envelope {
        std::string reply;
        Bytes frame;
        FB_FIELDS(Envelope, reply, frame)
    };

    /// A goodbye's frame: the last number its sender used, in decimal.
    static Bytes goodbyeFrame(std::uint64_t last);
    /// The number a goodbye's frame gives; 0 when it is not a plain decimal number.
    static std::uint64_t goodbyeNumber(const Bytes& frame);

    /// A dialing end of a new channel from the postman's box to `outbox`.
    static std::shared_ptr<MailboxPipe> dialing(std::shared_ptr<Postman> postman, std::string outbox);
    /// The accepting end of the channel a first letter opens; none when it has no envelope with a reply box.
    static std::shared_ptr<MailboxPipe> accepting(const Letter& first, std::shared_ptr<Postman> postman);

    const UUID channel;
    /// The other side's box.
    const std::string outbox;
    /// This side's box; only a dialing end has one.
    const std::optional<std::string> replyBox;
    const bool accepted;

    double patience() const override;
    bool relayed() const override { return true; }
    /// Readies the mailbox within the time-out; sends nothing.
    asio::awaitable<void> open(double timeout) override;
    void send(Bytes frame, bool thenClose = false) override;
    /// Waits at most the time-out, else `idle`; cancelling the waiting task closes the pipe.
    asio::awaitable<Bytes> receive(std::size_t max, std::optional<double> timeout = std::nullopt) override;
    void close() override { end(false); }

    /// The peer proved the key whose box is `outbox`: the accepting end will say goodbye.
    void vouch();
    /// Abandons the channel silently: nothing queued is posted, no goodbye.
    void discard();
    /// One letter of the channel, in the postman's order.
    void deliver(const Letter& letter);
    /// Ends the pipe, with a goodbye, a withdrawal of what was sent, or nothing.
    void end(bool timedOut);

private:
    struct Received {
        std::exception_ptr error;
        Bytes frame;
    };
    struct Waiter {
        UUID token;
        std::unique_ptr<PendingHandler<Received>> handler;
        std::unique_ptr<LinkTimer> timer;
    };

    MailboxPipe(UUID channel, std::string outbox, std::optional<std::string> replyBox, bool accepted,
                const std::shared_ptr<Postman>& postman);

    /// The postman forgets the channel; nothing once the postman is gone.
    void leave();

    void wait(std::unique_ptr<PendingHandler<Received>> handler, double limit, const UUID& token);
    void expire(const UUID& token);
    /// The task of the receive that waits under the token was cancelled: the pipe closes.
    void abandon(const UUID& token);
    /// Under the lock: the waiter, taken.
    std::optional<Waiter> takeWaiter();
    void resume(std::optional<Waiter> waiter, Received received);
    void fail(std::optional<Waiter> waiter, std::exception_ptr error) {
        resume(std::move(waiter), {error, {}});
    }
    bool finished() const { return theirLast && *theirLast < nextSeq; }
    void queue(Letter letter);
    static asio::awaitable<void> postQueued(std::shared_ptr<MailboxPipe> pipe);
    static asio::awaitable<void> withdraw(std::shared_ptr<MailboxPipe> pipe, std::uint64_t last);

    /// The postman owns its open pipes, so a pipe only refers back to it.
    const std::weak_ptr<Postman> postman;
    const asio::any_io_executor executor;
    const std::shared_ptr<LinkClock> clock;
    const std::shared_ptr<Mailbox> mailbox;
    std::mutex lock; ///< guards every field below
    std::uint64_t sentSeq = 0;
    std::uint64_t nextSeq = 1;
    std::map<std::uint64_t, Bytes> early;
    std::deque<Bytes> ready;
    std::optional<Waiter> waiter;
    bool closed = false;
    std::optional<std::uint64_t> theirLast;
    bool vouched = false;
    std::deque<Letter> outgoing;
    bool posting = false;
};

} // namespace fb
