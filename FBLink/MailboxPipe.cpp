/*
 * Turns a mailbox whose letters may come late, twice or out of order into an ordered two-way
 * channel. Outgoing frames are numbered from 1 and queued, and one coroutine at a time posts the
 * queue, so letters leave in order. Incoming letters reach deliver, which parks early ones until
 * the gap before them closes, then hands a frame to the waiting receive or keeps it in ready. A
 * letter numbered 0 is a goodbye and names the last number used. State changes under lock;
 * resuming a receiver, queueing and leaving the postman happen after its release.
 */
#include "MailboxPipe.hpp"

#include "LinkAwait.hpp"
#include "LinkError.hpp"
#include "LinkMessages.hpp"
#include "LinkWait.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>

namespace fb {

namespace {

const char* const lateText = "iCloud did not answer in time.";

// A frame that does not decode gives none instead of a LinkError, so one bad letter does not
// interrupt the postman's pass over the others.
std::optional<MailboxPipe::Envelope> envelopeOf(const Bytes& frame) {
    try {
        return LinkCoding::decode<MailboxPipe::Envelope>(frame);
    } catch (const LinkError&) {
        return std::nullopt;
    }
}

} // namespace

Bytes MailboxPipe::goodbyeFrame(std::uint64_t last) {
    std::string text = std::to_string(last);
    return Bytes(text.begin(), text.end());
}

// The whole text must be the number: "3" gives 3, but "3x", an empty frame or a value beyond 64
// bits gives 0. In deliver, 0 is below nextSeq from the start, so such a goodbye ends the stream
// at once.
std::uint64_t MailboxPipe::goodbyeNumber(const Bytes& frame) {
    std::string text(frame.begin(), frame.end());
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return number;
}

MailboxPipe::MailboxPipe(UUID channel, std::string outbox, std::optional<std::string> replyBox, bool accepted,
                         const std::shared_ptr<Postman>& postman)
    : channel(channel), outbox(std::move(outbox)), replyBox(std::move(replyBox)), accepted(accepted),
      postman(postman), executor(postman->executor()), clock(postman->clock()), mailbox(postman->mailbox()) {}

void MailboxPipe::leave() {
    if (auto owner = postman.lock()) owner->ended(channel);
}

std::shared_ptr<MailboxPipe> MailboxPipe::dialing(std::shared_ptr<Postman> postman, std::string outbox) {
    std::string own = postman->box();
    return std::shared_ptr<MailboxPipe>(
        new MailboxPipe(UUID::random(), std::move(outbox), std::move(own), false, postman));
}

std::shared_ptr<MailboxPipe> MailboxPipe::accepting(const Letter& first, std::shared_ptr<Postman> postman) {
    auto envelope = envelopeOf(first.frame);
    if (!envelope || envelope->reply.empty()) return nullptr;
    // The envelope's reply box becomes this end's outbox. Its own replyBox stays empty, so send
    // never wraps a frame here.
    return std::shared_ptr<MailboxPipe>(
        new MailboxPipe(first.channel, envelope->reply, std::nullopt, true, postman));
}

double MailboxPipe::patience() const {
    return mailbox->patience();
}

asio::awaitable<void> MailboxPipe::open(double timeout) {
    auto ready = mailbox->ready();
    auto readying = fb::finished(std::move(ready));
    auto opening =
        within(clock, timeout, std::move(readying), LinkError::failed(lateText), LinkError::failed(lateText));
    co_await std::move(opening);
}

void MailboxPipe::send(Bytes frame, bool thenClose) {
    Letter letter;
    {
        std::lock_guard guard(lock);
        // A frame sent after the end is dropped without an error; the caller learns of the end
        // from receive.
        if (closed) return;
        bool first = sentSeq == 0;
        ++sentSeq;
        if (first && replyBox) {
            try {
                frame = LinkCoding::encode(Envelope{*replyBox, frame});
            } catch (const std::exception&) {
                // The bare frame goes instead.
            }
        }
        letter = Letter{outbox, channel, sentSeq, std::move(frame), clock->now()};
    }
    queue(std::move(letter));
    // The goodbye lands behind the letter just queued, and its count already includes that letter.
    if (thenClose) end(false);
}

void MailboxPipe::queue(Letter letter) {
    {
        std::lock_guard guard(lock);
        outgoing.push_back(std::move(letter));
        // The running postQueued picks this letter up; a second one beside it could post out of
        // order. closed is not tested here, because end queues its goodbye after setting it.
        if (posting) return;
        posting = true;
    }
    asio::co_spawn(executor, postQueued(shared_from_this()), asio::detached);
}

asio::awaitable<void> MailboxPipe::postQueued(std::shared_ptr<MailboxPipe> pipe) {
    auto mailbox = pipe->mailbox;
    for (;;) {
        Letter next;
        {
            std::lock_guard guard(pipe->lock);
            // The empty test and the reset of posting share one hold of the lock, so a letter
            // queued at that moment is either seen here or starts a new run.
            if (pipe->outgoing.empty()) {
                pipe->posting = false;
                co_return;
            }
            next = std::move(pipe->outgoing.front());
            pipe->outgoing.pop_front();
        }
        auto post = mailbox->post(std::move(next));
        auto posting = fb::finished(std::move(post));
        auto outcome = outcomeOf(std::move(posting));
        auto [failure, posted] = co_await std::move(outcome);
        if (!failure) {
            if (auto owner = pipe->postman.lock()) owner->posted();
            continue;
        }
        std::optional<Waiter> waiting;
        {
            // One failed post ends the pipe. The other side would wait at the missing number, so
            // later letters are useless and are dropped, and with closed set no goodbye follows.
            std::lock_guard guard(pipe->lock);
            pipe->closed = true;
            pipe->outgoing.clear();
            pipe->posting = false;
            waiting = pipe->takeWaiter();
        }
        // A LinkError reaches the receiver as it is; any other failure is reported as unreachable.
        std::exception_ptr reported = std::make_exception_ptr(LinkError::unreachable());
        try {
            std::rethrow_exception(failure);
        } catch (const LinkError&) {
            reported = failure;
        } catch (...) {
        }
        pipe->fail(std::move(waiting), reported);
        pipe->leave();
        co_return;
    }
}

asio::awaitable<Bytes> MailboxPipe::receive(std::size_t max, std::optional<double> timeout) {
    double limit = timeout.value_or(idle);
    auto self = shared_from_this();
    // Ties the timer and the cancellation to this one receive: if either fires late, it finds
    // another token or no waiter and does nothing.
    UUID token = UUID::random();
    auto start = [self, limit, token](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([weak = std::weak_ptr<MailboxPipe>(self), token](asio::cancellation_type) {
                if (auto pipe = weak.lock()) pipe->abandon(token);
            });
        self->wait(PendingHandler<Received>::make(std::move(handler)), limit, token);
    };
    Received received = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Received)>(
        start, asio::use_awaitable);
    if (received.error) std::rethrow_exception(received.error);
    // The frame has already been taken off the stream, so the pipe ends rather than go on with a
    // gap.
    if (received.frame.size() > max) {
        end(false);
        throw LinkError::malformed();
    }
    co_return std::move(received.frame);
}

void MailboxPipe::wait(std::unique_ptr<PendingHandler<Received>> handler, double limit, const UUID& token) {
    Received now;
    {
        std::lock_guard guard(lock);
        // Ready frames come before the closed test, so what arrived before the end can still be
        // read; only then is closed reported.
        if (!ready.empty()) {
            now.frame = std::move(ready.front());
            ready.pop_front();
        } else if (closed || finished()) {
            now.error = std::make_exception_ptr(LinkError::closed());
        } else {
            auto timer = clock->after(executor, limit, [weak = weak_from_this(), token] {
                if (auto pipe = weak.lock()) pipe->expire(token);
            });
            waiter = Waiter{token, std::move(handler), std::move(timer)};
            return;
        }
    }
    handler->resume(std::move(now));
}

void MailboxPipe::expire(const UUID& token) {
    std::optional<Waiter> expired;
    {
        std::lock_guard guard(lock);
        if (!waiter || waiter->token != token) return;
        expired = takeWaiter();
    }
    fail(std::move(expired), std::make_exception_ptr(LinkError::timeout()));
    // A time-out ends the whole pipe, not just this receive.
    end(true);
}

void MailboxPipe::abandon(const UUID& token) {
    {
        std::lock_guard guard(lock);
        if (!waiter || waiter->token != token) return;
    }
    // close takes the lock itself and the mutex is not recursive, so the check above has to
    // release it first.
    close();
}

std::optional<MailboxPipe::Waiter> MailboxPipe::takeWaiter() {
    // Whoever takes the waiter under the lock is the only one to resume it, so a frame, the timer
    // and a close cannot complete the same receive twice. A plain move would leave the optional
    // engaged.
    return std::exchange(waiter, std::nullopt);
}

void MailboxPipe::resume(std::optional<Waiter> waiting, Received received) {
    if (!waiting) return;
    // The timer is only touched on its own executor.
    if (waiting->timer)
        asio::post(executor, [timer = std::shared_ptr<LinkTimer>(std::move(waiting->timer))] {});
    waiting->handler->resume(std::move(received));
}

// Example: letter 2 arrives first and is parked in early, then a goodbye sets theirLast to 2 while
// nextSeq is still 1. Letter 1 then moves both frames to ready and nextSeq to 3, and since 2 < 3
// the stream is finished.
void MailboxPipe::deliver(const Letter& letter) {
    std::optional<Waiter> waiting;
    Received received;
    bool done = false;
    {
        std::lock_guard guard(lock);
        if (closed) return;
        if (letter.seq >= 1) {
            if (letter.seq < nextSeq) return; // a duplicate
            Bytes frame = letter.frame;
            if (accepted && letter.seq == 1)
                if (auto envelope = envelopeOf(letter.frame)) frame = std::move(envelope->frame);
            early[letter.seq] = std::move(frame);
            for (auto found = early.find(nextSeq); found != early.end(); found = early.find(nextSeq)) {
                ready.push_back(std::move(found->second));
                early.erase(found);
                ++nextSeq;
            }
        } else {
            theirLast = goodbyeNumber(letter.frame);
        }
        done = finished();
        if (waiter) {
            if (!ready.empty()) {
                waiting = takeWaiter();
                received.frame = std::move(ready.front());
                ready.pop_front();
            } else if (done) {
                waiting = takeWaiter();
                received.error = std::make_exception_ptr(LinkError::closed());
            }
        }
    }
    resume(std::move(waiting), std::move(received));
    // The channel can be forgotten once every numbered letter is in; frames still in ready stay
    // readable.
    if (done) leave();
}

void MailboxPipe::end(bool timedOut) {
    enum class After { nothing, goodbye, withdraw };
    After after = After::nothing;
    std::uint64_t count = 0;
    std::optional<Waiter> waiting;
    {
        std::lock_guard guard(lock);
        if (!closed) {
            closed = true;
            count = sentSeq;
            // A dialing end that timed out before letter 1 of the other side came takes its own
            // letters back. Otherwise no goodbye answers a goodbye, an accepting end sends one
            // only when vouched, and a dialing end only if it sent something. A second call finds
            // closed set and chooses nothing.
            if (timedOut && !accepted && nextSeq == 1)
                after = After::withdraw;
            else if (theirLast)
                after = After::nothing;
            else if (accepted)
                after = vouched ? After::goodbye : After::nothing;
            else
                after = sentSeq >= 1 ? After::goodbye : After::nothing;
        }
        waiting = takeWaiter();
    }
    fail(std::move(waiting), std::make_exception_ptr(timedOut ? LinkError::timeout() : LinkError::closed()));
    if (after == After::goodbye) queue(Letter{outbox, channel, 0, goodbyeFrame(count), clock->now()});
    if (after == After::withdraw)
        asio::co_spawn(executor, withdraw(shared_from_this(), count), asio::detached);
    leave();
}

asio::awaitable<void> MailboxPipe::withdraw(std::shared_ptr<MailboxPipe> pipe, std::uint64_t last) {
    std::vector<Letter> sent;
    // remove goes by name, so frames and dates stay empty. A failure is ignored; the mailbox's
    // sweep clears old letters anyway.
    for (std::uint64_t seq = 1; seq <= last; ++seq)
        sent.push_back(Letter{pipe->outbox, pipe->channel, seq, {}, {}});
    try {
        auto removing = pipe->mailbox->remove(std::move(sent));
        co_await std::move(removing);
    } catch (...) {
    }
}

void MailboxPipe::vouch() {
    std::lock_guard guard(lock);
    vouched = true;
}

void MailboxPipe::discard() {
    std::optional<Waiter> waiting;
    {
        std::lock_guard guard(lock);
        // With closed set here, a later end chooses no goodbye. A post already under way still
        // completes, and postQueued resets posting when it finds the queue empty.
        closed = true;
        outgoing.clear();
        waiting = takeWaiter();
    }
    fail(std::move(waiting), std::make_exception_ptr(LinkError::closed()));
    leave();
}

} // namespace fb
