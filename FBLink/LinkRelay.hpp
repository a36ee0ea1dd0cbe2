#pragma once
// The relay road of the phone's client: channels to the Mac through a mailbox, for when no endpoint
// answers. The mailbox layer implements it with the phone's postman, made once and kept.

#include "LinkPipe.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace fb {

class LinkRelay {
public:
    virtual ~LinkRelay() = default;
    /// A new, unopened channel from the phone's box (of its public key) to the Mac's box (of the Mac's key).
    virtual asio::awaitable<std::shared_ptr<LinkPipe>> connect(Bytes deviceKey, Bytes hostKey) = 0;
};

} // namespace fb
