#pragma once
// What carries whole frames between the phone and the Mac: one TCP connection, or a relayed channel.
// Shared by whoever holds it; callers open it first and keep at most one receive outstanding.

#include "FBCore/Values.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>

namespace fb {

class LinkPipe {
public:
    virtual ~LinkPipe() = default;

    /// The base time unit, in seconds, of which users take their time-outs.
    virtual double patience() const = 0;
    virtual bool relayed() const = 0;
    /// Makes the pipe usable within the time-out; throws LinkError.
    virtual asio::awaitable<void> open(double timeout) = 0;
    /// Queues one frame and returns at once; with `thenClose` the pipe closes once the frame has gone.
    virtual void send(Bytes frame, bool thenClose = false) = 0;
    /// Returns once little enough of what was sent waits for the peer to take it, or once the pipe is
    /// closed: an answering side reads no more from a peer that does not take its answers. A pipe that
    /// keeps nothing waiting for its peer returns at once.
    virtual asio::awaitable<void> room() { co_return; }
    /// The next whole frame of at most `max` bytes; throws LinkError. Without a time-out it waits until
    /// the pipe fails or closes.
    virtual asio::awaitable<Bytes> receive(std::size_t max, std::optional<double> timeout = std::nullopt) = 0;
    /// Ends the pipe; again does nothing.
    virtual void close() = 0;
};

} // namespace fb
