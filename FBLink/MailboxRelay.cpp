/*
 * Opens relay channels for the phone, all through one postman that is made on first use.
 */
#include "MailboxRelay.hpp"

#include "MailboxPipe.hpp"

namespace fb {

asio::awaitable<std::shared_ptr<LinkPipe>> MailboxRelay::connect(Bytes deviceKey, Bytes hostKey) {
    // Creation happens under the lock, so simultaneous first calls share one postman; the first
    // deviceKey fixes its box.
    auto own = postman.withLock([&](std::shared_ptr<Postman>& kept) {
        if (!kept) kept = Postman::make(executor, clock, mailbox, MailboxName::device(deviceKey));
        return kept;
    });
    auto connecting = own->connect(MailboxName::host(hostKey));
    std::shared_ptr<LinkPipe> pipe = co_await std::move(connecting);
    co_return pipe;
}

} // namespace fb
