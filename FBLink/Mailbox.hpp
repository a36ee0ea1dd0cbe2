#pragma once
// Where relayed letters wait for the other side: what every mailbox offers the postman and its pipes.
// A mailbox is shared by reference; its operations may run from several tasks at once.

#include "Letter.hpp"

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace fb {

class Mailbox {
public:
    /// Seconds between two polls of a box: busy within two minutes of the last mail, quiet otherwise.
    struct Pace {
        double busy;
        double quiet;
    };

    virtual ~Mailbox() = default;

    virtual Pace pace() const = 0;
    /// The base time unit of every pipe through this mailbox.
    virtual double patience() const = 0;
    /// The current instant on the clock of the `sent` dates of the letters this mailbox returns.
    virtual Date now() = 0;
    /// Makes the mailbox usable; throws LinkError with a finished sentence when it cannot be.
    virtual asio::awaitable<void> ready() = 0;
    /// Stores the letter under its name; throws.
    virtual asio::awaitable<void> post(Letter letter) = 0;
    /// Every readable letter now in the box, in any order; throws.
    virtual asio::awaitable<std::vector<Letter>> letters(std::string box) = 0;
    /// Deletes the letters by name; one already gone is no error.
    virtual asio::awaitable<void> remove(std::vector<Letter> letters) = 0;
    /// Deletes every letter sent before the instant, whatever its box; never throws.
    virtual asio::awaitable<void> sweep(Date before) = 0;
    /// Returns when the box may hold mail, at the latest after the time-out; never throws.
    virtual asio::awaitable<void> wait(std::string box, double timeout) = 0;
};

} // namespace fb
