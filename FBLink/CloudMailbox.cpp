/*
 * Keeps letters as records in one zone of a cloud database and reads them back box by box. Posting
 * and reading first go through ready(), which confirms the account and the zone; reading then
 * brings the header index up to date from the change feed and fetches frames in batches. remove()
 * and sweep() both end in erase(), which sets failed deletions aside for the next sweep. A post
 * also measures the clock offset that now() applies. The index, feed token, offset and leftovers
 * share one locked state, touched in short steps between requests, so it may change while a
 * request is awaited.
 */
#include "CloudMailbox.hpp"

#include "LinkBytes.hpp"
#include "LinkCrypto.hpp"
#include "LinkError.hpp"
#include "LinkMessages.hpp"
#include "LinkWait.hpp"

#include "FBCore/SafeFile.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <system_error>

namespace fb {

namespace fs = std::filesystem;

namespace {

const char* const late = "iCloud did not answer in time.";
const char* const silent = "iCloud did not answer.";
const char* const keysMissing =
    "iCloud could not reach this account's encryption keys on this device. Check that iCloud Keychain is on.";
const char* const zoneLost = "iCloud lost the link's storage. Try again.";
/// How long a confirmed account and zone are trusted without asking again.
constexpr double readyFor = 60;

/// The error's full text form: a store error shows its code.
std::string fullText(const std::exception_ptr& failure) {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // here and in the two helpers below.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

/// The error's description for the user.
std::string description(const std::exception_ptr& failure) {
    try {
        // CloudError is itself a std::exception, so its handler has to come first; otherwise the
        // user would see the text with the code in it.
        std::rethrow_exception(failure);
    } catch (const CloudError& error) {
        return error.description;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

/// The store's error code, or 0 for any other failure.
int codeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CloudError& error) {
        return error.code;
    } catch (...) {
        // 0 differs from the three codes CloudError names, so a time-out or a local failure takes
        // none of the branches that test for a code.
        return 0;
    }
}

/// A large frame's file for the length of one save: made private in the temporary folder, then deleted.
class FrameFile {
public:
    explicit FrameFile(const Bytes& frame) {
        const char* folder = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both lead to /tmp. mkstemp replaces the six X characters in
        // place, so the pattern becomes the real path only after the call.
        std::string pattern = (fs::path(folder && *folder ? folder : "/tmp") / "letter-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw std::system_error(errno, std::generic_category());
        path = pattern;
        int error = 0;
        // write may take only part of the frame or be interrupted by a signal. The loop goes on
        // from the bytes already done, and only an error other than EINTR ends it early.
        for (std::size_t done = 0; done < frame.size() && !error;) {
            ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
            if (n < 0 && errno != EINTR) error = errno;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        // close can report a write error that write did not. An earlier error is kept, as it is
        // the first cause.
        if (::close(fd) != 0 && !error) error = errno;
        // The destructor does not run for an object whose constructor throws, so the half-written
        // file is deleted here.
        if (error) {
            ::unlink(path.c_str());
            throw std::system_error(error, std::generic_category());
        }
    }
    ~FrameFile() { ::unlink(path.c_str()); }
    // A copy would delete the same path a second time, and the first one to go would take the file
    // from the other.
    FrameFile(const FrameFile&) = delete;
    FrameFile& operator=(const FrameFile&) = delete;

    fs::path path;
};

/// An attached file's frame. Another process may plant the file: a link, a FIFO, a device or a file larger
/// than any frame is never read.
std::optional<Bytes> contents(const fs::path& file) {
    auto bytes = SafeFile::tryRead(file, LinkLimits::frame);
    // Without bytes the caller skips the letter but keeps its header, so a later letters() call
    // asks for it again.
    if (!bytes) return std::nullopt;
    return Bytes(bytes->begin(), bytes->end());
}

} // namespace

CloudMailbox::CloudMailbox(std::shared_ptr<CloudDatabase> database, bool sealed,
                           std::shared_ptr<LinkClock> clock, Log log)
    : sealed(sealed), database(std::move(database)), clock(std::move(clock)), log(std::move(log)) {}

std::shared_ptr<CloudMailbox> CloudMailbox::make(std::shared_ptr<CloudDatabase> database, bool sealed,
                                                 std::shared_ptr<LinkClock> clock, Log log) {
    if (!log)
        log = [](const std::string& message) {
            std::string line = "[icloud] " + message + "\n";
            std::cerr << line << std::flush;
        };
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr because refresh() calls shared_from_this().
    return std::shared_ptr<CloudMailbox>(
        new CloudMailbox(std::move(database), sealed, std::move(clock), std::move(log)));
}

bool CloudMailbox::entitled(const std::optional<fs::path>& cloudStore) {
    // A missing path and an empty one both count as no store.
    return cloudStore && !cloudStore->empty();
}

std::string CloudMailbox::recordName(const std::string& letterName) {
    // The result depends on the letter's name alone, so posting, fetching and deleting reach the
    // same record without keeping a table. The 20 bytes kept give 40 characters. The name cannot
    // be worked back from the hash, so code that gets record names from the store has to hash the
    // known letter names and compare.
    Bytes digest = crypto::sha256(Bytes(letterName.begin(), letterName.end()));
    digest.resize(20);
    std::string text = hex(digest);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Date CloudMailbox::now() {
    // The offset is 0 until a post has measured one, so up to then this is the local time.
    double offset = state.withLock([](State& s) { return s.offset; });
    return clock->now().adding(offset);
}

template <class T> asio::awaitable<T> CloudMailbox::bounded(asio::awaitable<T> request) {
    // The time limit covers this one request, not the whole operation: a letters() call that needs
    // three fetches may wait up to the limit for each.
    auto racing =
        within(clock, requestLimit, std::move(request), LinkError::failed(late), LinkError::failed(silent));
    co_return co_await std::move(racing);
}

asio::awaitable<void> CloudMailbox::ready() {
    // Works on a copy, so two callers may both find the check due and both ask. That does no harm
    // to the zone, since saving an existing one keeps it.
    State copy = state.current();
    // With a check made at second 100, a call at 159 returns at once and a call at 160 asks for
    // the account again. An unprepared zone goes on to the requests whatever the age of the check.
    if (copy.prepared && clock->now().secondsSince(copy.checked) < readyFor) co_return;
    int status = CloudDatabase::couldNotDetermine;
    std::exception_ptr failure;
    try {
        auto request = database->accountStatus();
        auto asking = bounded(std::move(request));
        status = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("Asking for the account failed: " + fullText(failure));
        throw LinkError::failed("iCloud could not be reached: " + description(failure));
    }
    switch (status) {
    case CloudDatabase::available:
        break;
    case CloudDatabase::noAccount:
        throw LinkError::failed("Sign in to iCloud to reach the Mac away from its network.");
    case CloudDatabase::restricted:
        throw LinkError::failed("iCloud is restricted on this device.");
    case CloudDatabase::temporarilyUnavailable:
        throw LinkError::failed("iCloud is not available right now. Try again in a moment.");
    // Also takes couldNotDetermine and numbers the enum does not list.
    default:
        throw LinkError::failed("iCloud is not available on this device.");
    }
    // A zone already made is not saved again when only the account check has run out.
    if (!copy.prepared) {
        try {
            auto request = database->saveZone(zone);
            auto done = finished(std::move(request));
            auto saving = bounded(std::move(done));
            co_await std::move(saving);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log("Making the zone failed: " + fullText(failure));
            throw LinkError::failed("iCloud could not be prepared: " + description(failure));
        }
    }
    Date checked = clock->now();
    // Reached only when both steps succeeded, so a failure leaves the old state and the next call
    // asks again.
    state.withLock([&](State& s) {
        s.prepared = true;
        s.checked = checked;
    });
}

asio::awaitable<std::string> CloudMailbox::account() {
    auto request = database->userRecordName();
    auto asking = bounded(std::move(request));
    co_return co_await std::move(asking);
}

asio::awaitable<void> CloudMailbox::wait(std::string, double timeout) {
    auto pausing = pauseFor(clock, timeout);
    co_await std::move(pausing);
}

asio::awaitable<void> CloudMailbox::post(Letter letter) {
    // The zone must exist before a record can be saved in it.
    auto readying = ready();
    co_await std::move(readying);
    CloudRecord record;
    record.type = sealed ? "Letter" : "PlainLetter";
    record.name = recordName(letter.name());
    // The record type and the map holding the fields go together: value() picks the map by the
    // type when reading. A field put in the other map would not be found.
    auto& fields = sealed ? record.encrypted : record.plain;
    fields["box"] = letter.box;
    // The store's number is signed, so a larger value would turn negative in the cast, and
    // heading() refuses negative numbers.
    fields["channel"] = letter.channel.string();
    // Numbers count up by one from 1: a channel never comes near the signed limit.
    if (letter.seq > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw LinkError::malformed();
    fields["seq"] = static_cast<std::int64_t>(letter.seq);
    // Declared outside the branch so that the file lives until the coroutine ends; the store reads
    // it while the save is awaited.
    std::optional<FrameFile> file;
    // A frame of exactly 524288 bytes still travels as a field; one byte more makes it a file.
    if (letter.frame.size() > largestField) {
        file.emplace(letter.frame);
        record.assets["blob"] = file->path;
    } else {
        fields["frame"] = std::move(letter.frame);
    }
    // Copied before the record is moved into the request, because the answer is looked up by this
    // name.
    std::string name = record.name;
    Date start = clock->now();
    std::map<std::string, CloudResult<CloudRecord>> results;
    std::exception_ptr failure;
    try {
        auto request = database->saveRecords(zone, {std::move(record)});
        auto saving = bounded(std::move(request));
        results = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) saveFailed(failure);
    auto found = results.find(name);
    if (found == results.end()) co_return;
    // The request as a whole may succeed while this record fails, so both kinds of failure end in
    // saveFailed().
    if (auto* error = std::get_if<CloudError>(&found->second)) saveFailed(std::make_exception_ptr(*error));
    if (auto created = std::get<CloudRecord>(found->second).created) {
        Date end = clock->now();
        // Takes the store's stamp as made halfway through the request. With a start at 100, an end
        // at 104 and a creation date of 105, the midpoint is 102 and the offset is 3 seconds.
        double midpoint = start.secondsSince(Date{}) + end.secondsSince(start) / 2;
        double offset = created->secondsSince(Date{}) - midpoint;
        state.withLock([&](State& s) { s.offset = offset; });
    }
}

void CloudMailbox::saveFailed(std::exception_ptr failure) {
    std::string text = fullText(failure);
    log("Saving a letter failed: " + text);
    // Makes the next ready() create the zone again, even within the minute in which it would
    // otherwise return at once. The index and the feed token stay.
    if (codeOf(failure) == CloudError::zoneNotFound) state.withLock([](State& s) { s.prepared = false; });
    // Recognised by the text, not by a code, so this case depends on the store's wording.
    if (text.find("key sync") != std::string::npos) throw LinkError::failed(keysMissing);
    throw LinkError::failed("A letter could not be left in iCloud: " + description(failure));
}

const CloudValue* CloudMailbox::value(const CloudRecord& record, const std::string& key) {
    // Goes by the record's own type, not by this mailbox's sealed setting, so both kinds of record
    // can be read whichever kind it posts.
    const auto& fields = record.type == "PlainLetter" ? record.plain : record.encrypted;
    auto found = fields.find(key);
    return found == fields.end() ? nullptr : &found->second;
}

// Turns a record into a letter with an empty frame. Any field that is missing or of the wrong type
// gives none, so one malformed record does not stop the rest of the page.
std::optional<Letter> CloudMailbox::heading(const CloudRecord& record, Date now) {
    if (record.type != "Letter" && record.type != "PlainLetter") return std::nullopt;
    const auto* box = value(record, "box");
    const auto* channel = value(record, "channel");
    const auto* seq = value(record, "seq");
    if (!box || !std::holds_alternative<std::string>(*box)) return std::nullopt;
    if (!channel || !std::holds_alternative<std::string>(*channel)) return std::nullopt;
    auto id = UUID::parse(std::get<std::string>(*channel));
    if (!id) return std::nullopt;
    // A negative number would become a huge one in the unsigned cast below: -1 would turn into
    // 18446744073709551615.
    if (!seq || !std::holds_alternative<std::int64_t>(*seq) || std::get<std::int64_t>(*seq) < 0)
        return std::nullopt;
    return Letter{std::get<std::string>(*box),
                  *id,
                  static_cast<std::uint64_t>(std::get<std::int64_t>(*seq)),
                  {},
                  record.created.value_or(now)};
}

asio::awaitable<void> CloudMailbox::refresh() {
    bool starting = false;
    // Finding or making the shared round happens in one locked step, so of several callers at once
    // only one starts the feed and the others wait for its result. Two feeds side by side could
    // overwrite each other's token.
    auto task = fetching.withLock([&](std::shared_ptr<Completion<std::exception_ptr>>& current) {
        if (!current) {
            current = std::make_shared<Completion<std::exception_ptr>>();
            starting = true;
        }
        return current;
    });
    if (starting) {
        auto executor = co_await asio::this_coro::executor;
        // The feed runs on its own and uses this object, so the handler holds a reference until
        // the feed has ended, even if the callers are gone.
        auto self = shared_from_this();
        auto feed = fetchChanges();
        asio::co_spawn(executor, std::move(feed),
                       [self, task](std::exception_ptr failure) { task->complete(failure); });
    }
    // as_tuple hands the failure over as a value instead of throwing it, so the slot below is
    // cleared after a failed round too.
    auto waiting = task->wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto [failure] = co_await std::move(waiting);
    fetching.withLock([&](std::shared_ptr<Completion<std::exception_ptr>>& current) {
        // Each waiter comes through here. Once the first has cleared the slot, a new caller may
        // have started another round, and a late waiter of the old one must not remove it.
        if (current == task) current.reset();
    });
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> CloudMailbox::fetchChanges() {
    for (;;) {
        auto token = state.withLock([](State& s) { return s.token; });
        CloudChanges page;
        std::exception_ptr failure;
        try {
            auto request = database->zoneChanges(zone, token, {"box", "channel", "seq"});
            auto asking = bounded(std::move(request));
            page = co_await std::move(asking);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            int code = codeOf(failure);
            // Without a token the feed starts from the beginning, so the index is emptied with it
            // and built anew; headers of letters deleted meanwhile would otherwise stay.
            if (code == CloudError::changeTokenExpired) {
                state.withLock([](State& s) {
                    s.token.reset();
                    s.seen.clear();
                });
                continue;
            }
            if (code == CloudError::zoneNotFound) {
                // With the zone gone, the index, token and leftovers describe nothing that exists.
                // The full reset also clears prepared, so the next ready() makes the zone again,
                // and it sets the clock offset back to 0.
                state.withLock([](State& s) { s = State{}; });
                throw LinkError::failed(zoneLost);
            }
            log("Reading the zone failed: " + fullText(failure));
            throw LinkError::failed("iCloud could not be read: " + description(failure));
        }
        Date now = clock->now();
        std::vector<Letter> headers;
        for (const auto& [name, result] : page.changed) {
            if (const auto* record = std::get_if<CloudRecord>(&result)) {
                if (auto header = heading(*record, now)) headers.push_back(std::move(*header));
            } else {
                // Skipped; the feed reports it again only when it changes.
                log("Reading a record failed: " + std::string(std::get<CloudError>(result).what()));
            }
        }
        std::set<std::string> deleted(page.deleted.begin(), page.deleted.end());
        // Headers, deletions and token change in one step. The token is stored page by page, so
        // after a failure on the third page the next round goes on from the second page's token.
        state.withLock([&](State& s) {
            for (auto& header : headers)
                s.seen[header.name()] = std::move(header);
            if (!deleted.empty())
                std::erase_if(s.seen,
                              [&](const auto& entry) { return deleted.contains(recordName(entry.first)); });
            s.token = page.token;
        });
        if (!page.more) co_return;
    }
}

asio::awaitable<std::vector<Letter>> CloudMailbox::letters(std::string box) {
    auto readying = ready();
    co_await std::move(readying);
    // The index must be current before it is searched. A failed refresh ends the call, so no list
    // is returned from an old index.
    auto refreshing = refresh();
    co_await std::move(refreshing);
    std::vector<Letter> headers;
    for (const auto& [name, header] : state.current().seen)
        if (header.box == box) headers.push_back(header);
    std::vector<Letter> found;
    // 450 headers make three requests, of 200, 200 and 50; without a match none is made.
    for (std::size_t first = 0; first < headers.size(); first += batch) {
        std::map<std::string, const Letter*> byRecord;
        std::vector<std::string> names;
        for (std::size_t i = first; i < std::min(headers.size(), first + batch); ++i) {
            names.push_back(recordName(headers[i].name()));
            // The pointers stay valid because headers no longer grows from here on.
            byRecord[names.back()] = &headers[i];
        }
        auto request = database->fetchRecords(zone, std::move(names));
        auto fetching = bounded(std::move(request));
        auto results = co_await std::move(fetching);
        // Runs in the order of the record names, which are hashes, so callers cannot take the
        // result as sorted by seq.
        for (const auto& [record, header] : byRecord) {
            auto result = results.find(record);
            if (result == results.end()) continue;
            if (const auto* error = std::get_if<CloudError>(&result->second)) {
                // The record is gone from the store, so its header goes too. After other errors
                // the header stays and the letter is asked for again next time.
                if (error->code == CloudError::unknownItem) {
                    std::string gone = header->name();
                    state.withLock([&](State& s) { s.seen.erase(gone); });
                } else {
                    log("Fetching a letter failed: " + std::string(error->what()));
                }
                continue;
            }
            const auto& fetched = std::get<CloudRecord>(result->second);
            std::optional<Bytes> frame;
            // Mirrors the choice made in post(): a small frame is a field, a large one an attached
            // file.
            if (const auto* field = value(fetched, "frame"); field && std::holds_alternative<Bytes>(*field))
                frame = std::get<Bytes>(*field);
            else if (auto blob = fetched.assets.find("blob"); blob != fetched.assets.end())
                frame = contents(blob->second);
            if (!frame) continue; // asked for again next time
            Letter letter = *header;
            letter.frame = std::move(*frame);
            found.push_back(std::move(letter));
        }
    }
    co_return found;
}

asio::awaitable<void> CloudMailbox::remove(std::vector<Letter> letters) {
    std::set<std::string> names;
    for (const auto& letter : letters)
        names.insert(letter.name());
    auto erasing = erase(std::move(names));
    co_await std::move(erasing);
}

asio::awaitable<void> CloudMailbox::sweep(Date before) {
    std::set<std::string> names;
    state.withLock([&](State& s) {
        for (const auto& [name, header] : s.seen)
            if (header.sent < before) names.insert(name);
        names.insert(s.leftover.begin(), s.leftover.end());
    });
    // Called after the lock is released, because erase() takes the same lock itself.
    auto erasing = erase(std::move(names));
    co_await std::move(erasing);
}

asio::awaitable<void> CloudMailbox::erase(std::set<std::string> names) {
    if (names.empty()) co_return;
    // Headers go before the requests run, so a letters() call that reads the index meanwhile does
    // not pick these letters up from it.
    state.withLock([&](State& s) {
        for (const auto& name : names)
            s.seen.erase(name);
    });
    std::set<std::string> failed;
    std::vector<std::string> all(names.begin(), names.end());
    for (std::size_t first = 0; first < all.size(); first += batch) {
        std::map<std::string, std::string> byRecord;
        std::vector<std::string> records;
        for (std::size_t i = first; i < std::min(all.size(), first + batch); ++i) {
            records.push_back(recordName(all[i]));
            byRecord[records.back()] = all[i];
        }
        std::map<std::string, std::optional<CloudError>> results;
        bool answered = true;
        try {
            auto request = database->deleteRecords(zone, std::move(records));
            auto deleting = bounded(std::move(request));
            results = co_await std::move(deleting);
        } catch (...) {
            // A failed request is not passed on to the caller. Its whole batch counts as failed,
            // and the later batches are still tried.
            answered = false;
        }
        for (const auto& [record, name] : byRecord) {
            if (!answered) {
                failed.insert(name);
                continue;
            }
            auto result = results.find(record);
            // A record the store does not know is already gone and counts as deleted; otherwise
            // its name would be retried in every sweep.
            if (result != results.end() && result->second && result->second->code != CloudError::unknownItem)
                failed.insert(name);
        }
    }
    state.withLock([&](State& s) {
        // Names are first taken out and the failed ones put back, so a retry that worked leaves
        // the list and one that failed stays on it.
        for (const auto& name : names)
            s.leftover.erase(name);
        s.leftover.insert(failed.begin(), failed.end());
    });
}

} // namespace fb
