/*
 * Polls one box and routes its letters to the pipes of their channels. The pipe table, the ended
 * channels, the loop and the time of the last mail are touched on one strand, which stands in for
 * a lock. A loop runs while there is an open pipe or an accept callback; each pass collects
 * letters, hands them over in order and then waits at a pace set by recent mail. Pipes report back
 * through posted and ended, which only post to the strand and so return at once.
 */
#include "Postman.hpp"

#include "MailboxPipe.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace fb {

namespace {

/// Before any instant the postman meets.
constexpr Date distantPast{-63114076800.0};
/// How long after the last mail the box is polled at the busy pace.
constexpr double busyWindow = 120;
/// The least time between two sweeps.
constexpr double sweepInterval = 60;

} // namespace

Postman::Postman(const asio::any_io_executor& executor, std::shared_ptr<LinkClock> clock,
                 std::shared_ptr<Mailbox> mailbox, std::string box)
    : executor_(executor), strand(asio::make_strand(executor)), clock_(std::move(clock)),
      mailbox_(std::move(mailbox)), box_(std::move(box)), lastMail(distantPast), lastSweep(distantPast) {}

std::shared_ptr<Postman> Postman::make(const asio::any_io_executor& executor,
                                       std::shared_ptr<LinkClock> clock, std::shared_ptr<Mailbox> mailbox,
                                       std::string box) {
    return std::shared_ptr<Postman>(
        new Postman(executor, std::move(clock), std::move(mailbox), std::move(box)));
}

// end finds the postman's weak pointer expired, so it does not reach back into this table. A
// goodbye can still go out, because the posting coroutine holds the pipe.
Postman::~Postman() {
    // No handler of the strand holds the postman any more, so the table is touched by nobody else.
    for (auto& [channel, pipe] : pipes)
        pipe->end(false);
}

template <class F> auto Postman::onStrand(F body) {
    using Result = decltype(body());
    // Keeps the postman alive until the body has run, since the bodies capture a bare this.
    auto self = shared_from_this();
    return asio::co_spawn(
        strand, [self, body]() -> asio::awaitable<Result> { co_return body(); }, asio::use_awaitable);
}

asio::awaitable<void> Postman::serve(Accept callback) {
    auto serving = onStrand([this, callback] {
        accept = callback;
        start();
        return true;
    });
    co_await std::move(serving);
}

asio::awaitable<bool> Postman::running() {
    auto reading = onStrand([this] { return loop.has_value(); });
    co_return co_await std::move(reading);
}

asio::awaitable<void> Postman::stop() {
    auto stopping = onStrand([this] {
        cancelLoop();
        accept = nullptr;
        // The pipes leave the table on the strand and are ended afterwards. Their calls to ended
        // then find nothing to erase.
        return std::exchange(pipes, {});
    });
    auto open = co_await std::move(stopping);
    for (auto& [channel, pipe] : open)
        pipe->end(false);
}

asio::awaitable<std::shared_ptr<MailboxPipe>> Postman::connect(std::string to) {
    auto connecting = onStrand([this, to] {
        auto pipe = MailboxPipe::dialing(shared_from_this(), to);
        pipes[pipe->channel] = pipe;
        // Counts as mail, so the answer to a new channel is polled for at the busy pace from the
        // start.
        lastMail = clock_->now();
        start();
        return pipe;
    });
    co_return co_await std::move(connecting);
}

asio::awaitable<void> Postman::forget(UUID channel) {
    auto forgetting = onStrand([this, channel] {
        forgetNow(channel);
        return true;
    });
    co_await std::move(forgetting);
}

void Postman::posted() {
    asio::post(strand, [self = shared_from_this()] { self->lastMail = self->clock_->now(); });
}

void Postman::ended(UUID channel) {
    asio::post(strand, [self = shared_from_this(), channel] { self->forgetNow(channel); });
}

// Remembers when the channel ended, so that a late copy of its first letter does not open it
// again. Without pipes or an accept callback nobody needs the box, and polling stops.
void Postman::forgetNow(const UUID& channel) {
    if (pipes.erase(channel) == 0) return;
    endedAt[channel] = clock_->now();
    if (pipes.empty() && !accept) cancelLoop();
}

void Postman::start() {
    if (loop) return;
    Loop started{std::make_shared<asio::cancellation_signal>(), std::make_shared<bool>(false)};
    loop = started;
    // The loop gets only a weak pointer, so it does not keep the postman alive while it waits.
    auto running = run(weak_from_this(), mailbox_, box_, started.cancelled);
    // The completion keeps the signal alive until the loop has ended.
    asio::co_spawn(strand, std::move(running),
                   asio::bind_cancellation_slot(started.signal->slot(),
                                                [signal = started.signal](std::exception_ptr) {}));
}

void Postman::cancelLoop() {
    if (!loop) return;
    *loop->cancelled = true;
    // The signal interrupts the wait under way, while the flag stops a loop whose current
    // operation ends without throwing. Each loop has its own flag, so a later start does not
    // revive the old one.
    loop->signal->emit(asio::cancellation_type::terminal);
    loop.reset();
}

// Mail 30 seconds ago gives the busy pace; exactly 120 seconds ago already gives the quiet one.
double Postman::pause() const {
    auto pace = mailbox_->pace();
    return clock_->now().secondsSince(lastMail) < busyWindow ? pace.busy : pace.quiet;
}

asio::awaitable<void> Postman::run(std::weak_ptr<Postman> postman, std::shared_ptr<Mailbox> mailbox,
                                   std::string box, std::shared_ptr<bool> cancelled) {
    while (!*cancelled) {
        double pause = 0;
        {
            // The strong pointer lasts for the collecting only and is gone before the wait, so the
            // postman can be destroyed between passes.
            auto self = postman.lock();
            if (!self) co_return;
            auto collecting = self->collect();
            co_await std::move(collecting);
            if (*cancelled) co_return;
            pause = self->pause();
        }
        auto waiting = mailbox->wait(box, pause);
        co_await std::move(waiting);
    }
}

asio::awaitable<void> Postman::collect() {
    Date now = clock_->now();
    Date mailNow = mailbox_->now();
    // lastSweep starts in the distant past, so the first pass sweeps.
    if (now.secondsSince(lastSweep) > sweepInterval) {
        lastSweep = now;
        std::erase_if(endedAt, [&](const auto& entry) { return now.secondsSince(entry.second) >= stale; });
        // The limit is taken from the mailbox's clock, because the sent dates are on that clock
        // and not on the local one.
        auto sweeping = mailbox_->sweep(mailNow.adding(-stale));
        co_await std::move(sweeping);
    }
    std::vector<Letter> letters;
    std::string failure;
    try {
        auto fetching = mailbox_->letters(box_);
        letters = co_await std::move(fetching);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "The mailbox could not be read.";
    }
    // The next pass tries again; one that keeps failing is told to whoever shows the relay.
    failures = failure.empty() ? 0 : failures + 1;
    // The text appears only from the failuresToReport-th failure in a row, and one successful read
    // clears it.
    troubleText.withLock([&](std::string& text) { text = failures >= failuresToReport ? failure : ""; });
    if (letters.empty()) co_return;
    try {
        // Removed before they are handled, the ones about to be dropped too.
        auto removing = mailbox_->remove(letters);
        co_await std::move(removing);
    } catch (...) {
    }
    lastMail = now;
    // The stale check comes after the removal, so old letters leave the box too but reach no pipe.
    std::erase_if(letters, [&](const Letter& letter) { return mailNow.secondsSince(letter.sent) >= stale; });
    std::vector<std::pair<std::string, Letter>> sorted;
    for (auto& letter : letters)
        sorted.emplace_back(letter.channel.string(), std::move(letter));
    // By channel text, then by number with the goodbye after the frames that came with it.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // Numbers 0, 2, 1 of one channel come out as 1, 2, 0. When just one of the two is a
        // goodbye, a goes first exactly if b is that goodbye.
        if (a.first != b.first) return a.first < b.first;
        bool aBye = a.second.seq == 0, bBye = b.second.seq == 0;
        if (aBye != bBye) return bBye;
        return a.second.seq < b.second.seq;
    });
    for (const auto& [text, letter] : sorted)
        handOver(letter);
}

void Postman::handOver(const Letter& letter) {
    if (auto found = pipes.find(letter.channel); found != pipes.end()) {
        found->second->deliver(letter);
        return;
    }
    // Only letter 1 of a channel not ended before may open a pipe, and only while someone accepts.
    if (!accept || letter.seq != 1 || endedAt.contains(letter.channel)) return;
    auto pipe = MailboxPipe::accepting(letter, shared_from_this());
    if (!pipe) return;
    pipes[letter.channel] = pipe;
    // The first frame is delivered before the callback runs, so a receive started there finds it
    // ready.
    pipe->deliver(letter);
    accept(pipe);
}

} // namespace fb
