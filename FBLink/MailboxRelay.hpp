#pragma once
// The phone's relay road through a mailbox: one postman on the phone's own box, made at the first
// channel and kept for the relay's life.

#include "LinkClock.hpp"
#include "LinkRelay.hpp"
#include "Mailbox.hpp"
#include "Postman.hpp"

#include "FBCore/Locked.hpp"

#include <asio/any_io_executor.hpp>

#include <memory>

namespace fb {

class MailboxRelay final : public LinkRelay {
public:
    MailboxRelay(asio::any_io_executor executor, std::shared_ptr<LinkClock> clock,
                 std::shared_ptr<Mailbox> mailbox)
        : executor(std::move(executor)), clock(std::move(clock)), mailbox(std::move(mailbox)) {}

    /// A new channel from the device's box to the Mac's box.
    asio::awaitable<std::shared_ptr<LinkPipe>> connect(Bytes deviceKey, Bytes hostKey) override;

private:
    const asio::any_io_executor executor;
    const std::shared_ptr<LinkClock> clock;
    const std::shared_ptr<Mailbox> mailbox;
    Locked<std::shared_ptr<Postman>> postman;
};

} // namespace fb
