#pragma once
// A mailbox in a folder: one file per letter, named after the letter, written to a hidden temporary file
// and moved into place without replacing anything. Any processes that see the folder can relay through
// it; the only thing kept in memory is which letter files could not be read or removed, so that waiting
// does not wake for them again. The folder and its files are private to the user.

#include "LinkClock.hpp"
#include "Mailbox.hpp"

#include "FBCore/Locked.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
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
    /// Looks for a letter of the box every 0.05 seconds: a regular file that was not found unreadable or
    /// unremovable as it is now.
    asio::awaitable<void> wait(std::string box, double timeout) override;

private:
    /// What tells one file from the next under the same name.
    struct Stamp {
        dev_t device;
        ino_t inode;
        std::int64_t size;
        std::int64_t modified; ///< nanoseconds
        bool operator==(const Stamp&) const = default;
    };

    std::vector<std::string> listing() const;
    /// The letter in the named file, when it is a regular file of a plausible size whose name is the
    /// letter's own; otherwise the file is remembered as stuck.
    std::optional<Letter> read(const std::string& file) const;
    /// The stamp of a regular file in the folder; none for anything else.
    std::optional<Stamp> stamp(const std::string& file) const;
    void remember(const std::string& file) const;
    /// Whether a listed letter file may now be read: a regular file not remembered as it is.
    bool fresh(const std::string& file) const;

    const std::shared_ptr<LinkClock> clock;
    mutable Locked<std::map<std::string, Stamp>> stuck;
};

} // namespace fb
