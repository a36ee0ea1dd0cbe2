/*
 * Keeps letters as JSON files in one folder, where a file's name and its contents have to agree.
 * post encodes a letter, writes it under a temporary name and then moves it; letters and sweep
 * list the folder and decode what they find through read. When read or remove fails on a file, its
 * stamp goes into the stuck map, which wait consults by way of fresh and letters prunes. Since
 * post does not create the folder, ready has to come first where the folder may be missing.
 */
#include "FolderMailbox.hpp"

#include "LinkError.hpp"
#include "LinkWait.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBStore/PrivateFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view suffix = ".letter";
constexpr double checkInterval = 0.05;

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

/// A temporary file of a post: "." and a UUID's text.
bool isTemporary(std::string_view name) {
    return name.size() == 37 && name[0] == '.' && UUID::parse(name.substr(1)).has_value();
}

[[noreturn]] void cannotPost(int error) {
    throw LinkError::failed("A letter could not be left in the mailbox: " +
                            std::generic_category().message(error));
}

/// Moves the file to a name that must not exist yet.
int moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These errors are taken to mean that the flag or the call is unsupported; another one, such
    // as EEXIST for a taken name, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    // A failed unlink does not count: the letter already has its final name, and the leftover
    // temporary one is for sweep to collect.
    return 0;
}

} // namespace

FolderMailbox::FolderMailbox(fs::path folder, std::shared_ptr<LinkClock> clock)
    : folder(std::move(folder)), clock(std::move(clock)) {}

asio::awaitable<void> FolderMailbox::ready() {
    std::error_code error;
    try {
        createPrivateDirectory(folder);
        if (!fs::is_directory(folder)) error = std::make_error_code(std::errc::not_a_directory);
    } catch (const fs::filesystem_error& failure) {
        error = failure.code();
    }
    if (error) throw LinkError::failed("The mailbox folder cannot be used: " + error.message());
    co_return;
}

asio::awaitable<void> FolderMailbox::post(Letter letter) {
    // A box from the other side's envelope must not lead out of the folder.
    if (!MailboxName::plausible(letter.box)) cannotPost(EINVAL);
    std::string json;
    try {
        // Encoding comes before the file is created, so a letter that cannot be encoded leaves
        // nothing on disk.
        json = toJsonText(letter, DateChannel::wire);
    } catch (const std::exception&) {
        cannotPost(EINVAL);
    }
    fs::path temporary = folder / ("." + UUID::random().string());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) cannotPost(errno);
    int error = 0;
    for (std::size_t done = 0; done < json.size() && !error;) {
        // A short write goes on from done, and EINTR leaves done unchanged, so the same bytes are
        // tried again.
        ssize_t n = ::write(fd, json.data() + done, json.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !error) error = errno;
    // After a write error the move is skipped, so a truncated file does not get a letter's name.
    if (!error) error = moveWithoutReplacing(temporary, folder / (letter.name() + std::string(suffix)));
    if (error) cannotPost(error);
    co_return;
}

std::vector<std::string> FolderMailbox::listing() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (endsWith(name, suffix)) names.push_back(std::move(name));
    }
    return names;
}

std::optional<Letter> FolderMailbox::read(const std::string& file) const {
    // Another process may plant anything under a letter's name: a FIFO or a link is never opened.
    if (auto bytes = SafeFile::tryRead(folder / file, largestLetter)) {
        try {
            auto letter = fromJsonText<Letter>(*bytes, DateChannel::wire);
            // The contents must yield the file's own name, so a copy renamed to another box or
            // sequence number is not taken for a letter there.
            if (MailboxName::plausible(letter.box) && letter.name() + std::string(suffix) == file)
                return letter;
        } catch (const std::exception&) {
        }
    }
    remember(file);
    return std::nullopt;
}

std::optional<FolderMailbox::Stamp> FolderMailbox::stamp(const std::string& file) const {
    struct stat info {};
    if (::lstat((folder / file).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Stamp{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_size),
                 static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void FolderMailbox::remember(const std::string& file) const {
    auto now = stamp(file);
    stuck.withLock([&](std::map<std::string, Stamp>& files) {
        if (now)
            files[file] = *now;
        else
            files.erase(file);
    });
}

bool FolderMailbox::fresh(const std::string& file) const {
    auto now = stamp(file);
    if (!now) return false;
    return stuck.withLock([&](const std::map<std::string, Stamp>& files) {
        auto found = files.find(file);
        // A file rewritten or replaced under the same name has another stamp and counts as fresh
        // again.
        return found == files.end() || found->second != *now;
    });
}

asio::awaitable<std::vector<Letter>> FolderMailbox::letters(std::string box) {
    std::vector<Letter> found;
    if (!MailboxName::plausible(box)) co_return found;
    // A plausible box has no "_", so the prefix of box d1 does not match the letters of box d12.
    std::string prefix = box + "_";
    auto names = listing();
    // Entries for files that left the folder go, so the map does not grow with letters long
    // removed.
    stuck.withLock([&](std::map<std::string, Stamp>& files) {
        std::erase_if(files, [&](const auto& entry) {
            return std::find(names.begin(), names.end(), entry.first) == names.end();
        });
    });
    // The result keeps the directory's order, which need not be the order of seq.
    for (const auto& name : names)
        if (name.starts_with(prefix))
            if (auto letter = read(name)) found.push_back(std::move(*letter));
    co_return found;
}

asio::awaitable<void> FolderMailbox::remove(std::vector<Letter> letters) {
    for (const auto& letter : letters) {
        if (!MailboxName::plausible(letter.box)) continue;
        std::string file = letter.name() + std::string(suffix);
        if (::unlink((folder / file).c_str()) != 0 && errno != ENOENT) remember(file);
    }
    co_return;
}

asio::awaitable<void> FolderMailbox::sweep(Date before) {
    // A letter that cannot be read has no known sent date and stays in the folder.
    for (const auto& name : listing())
        if (auto letter = read(name); letter && letter->sent < before) ::unlink((folder / name).c_str());
    // Temporary files of posts whose move failed, or that a crash cut short.
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        struct stat info {};
        if (!isTemporary(name) || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        Date modified =
            Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
        // A newer temporary file may belong to a post still being written, here or in another
        // process.
        if (modified < before) ::unlink(it->path().c_str());
    }
    co_return;
}

// Returns without a value both on a sighting and at the deadline, so the caller has to ask letters
// which it was. A readable letter stays fresh until removed and ends the next wait at its first
// look.
asio::awaitable<void> FolderMailbox::wait(std::string box, double timeout) {
    Date deadline = clock->now().adding(timeout);
    std::string prefix = box + "_";
    while (clock->now() < deadline) {
        for (const auto& name : listing())
            if (name.starts_with(prefix) && fresh(name)) co_return;
        auto pausing = pauseFor(clock, checkInterval);
        if (!co_await std::move(pausing)) co_return;
    }
}

} // namespace fb
