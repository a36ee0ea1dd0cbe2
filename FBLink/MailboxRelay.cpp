#include "MailboxRelay.hpp"

#include "MailboxPipe.hpp"

// g++ 12 pairs Asio's coroutine frame allocator with the wrong delete here (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace fb {

asio::awaitable<std::shared_ptr<LinkPipe>> MailboxRelay::connect(Bytes deviceKey, Bytes hostKey) {
    auto own = postman.withLock([&](std::shared_ptr<Postman>& kept) {
        if (!kept) kept = Postman::make(executor, clock, mailbox, MailboxName::device(deviceKey));
        return kept;
    });
    auto connecting = own->connect(MailboxName::host(hostKey));
    std::shared_ptr<LinkPipe> pipe = co_await std::move(connecting);
    co_return pipe;
}

} // namespace fb
