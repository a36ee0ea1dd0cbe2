#pragma once
// A mailbox in a folder: one file per letter, named after the letter, written to a hidden temporary file
// and moved into place without replacing anything. Any processes that see the folder can relay through
// it; nothing is kept in memory. The folder and its files are private to the user.

#include "LinkClock.hpp"
#include "Mailbox.hpp"

#include <filesystem>
#include <memory>

namespace fb {

class FolderMailbox final : public Mailbox {
public:
    /// The largest letter file read: the JSON of the largest frame.
    static constexpr std::size_t largestLetter = 48 * 1024 * 1024;

    /// Touches nothing on disk.
    FolderMailbox(std::filesystem::path folder, std::shared_ptr<LinkClock> clock);

    const std::filesystem::path folder;

    Pace pace() const override { return {0.1, 1}; }
    double patience() const override { return 1; }
    Date now() override { return clock->now(); }
    /// Creates the folder (0700) and its missing parents.
    asio::awaitable<void> ready() override;
    /// Throws when a letter of that name is already there.
    asio::awaitable<void> post(Letter letter) override;
    asio::awaitable<std::vector<Letter>> letters(std::string box) override;
    asio::awaitable<void> remove(std::vector<Letter> letters) override;
    /// Also removes temporary files left from before the instant.
    asio::awaitable<void> sweep(Date before) override;
    /// Looks for a letter of the box every 0.05 seconds.
    asio::awaitable<void> wait(std::string box, double timeout) override;

private:
    std::vector<std::string> listing() const;
    /// The letter in the named file, when it is a regular file of a plausible size whose name is the
    /// letter's own.
    std::optional<Letter> read(const std::string& file) const;

    const std::shared_ptr<LinkClock> clock;
};

} // namespace fb
