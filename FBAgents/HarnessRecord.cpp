/*
 * Counts a session's output tokens by following growing log files across repeated calls. read()
 * finds the folder that holds the session and keeps it; takeIn() then adds the logs of the session
 * and its descendants, and advance() reads what each has gained since its stored offset. Complete
 * lines go to take(), which adds to `used` and sets `answer`. Offsets and unfinished lines are
 * kept per log, so a line may be written in pieces and is still counted once.
 */
#include "HarnessRecord.hpp"

#include "NumericOrder.hpp"

#include "FBCore/SafeFile.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace fb {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// These marks are compared with the raw start of a line, so other lines are never parsed as JSON.
// They match only when "type" is the first member and no spaces are written.
constexpr std::string_view answerMark = R"({"type":"assistant/message")";
constexpr std::string_view requestMark = R"({"type":"request/header")";
constexpr std::string_view seedMark = R"({"type":"session/end-seed")";

/// The names of a folder's entries of one kind; a symbolic link is never one of them.
std::vector<std::string> entries(const std::string& path, fs::file_type kind) {
    // A folder that cannot be read gives an empty or shortened list, not an exception.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (std::error_code unknown; it->symlink_status(unknown).type() == kind)
            names.push_back(it->path().filename().string());
    return names;
}

/// The log file to follow in an entry folder: the greatest ".jsonl" name in numeric order.
std::optional<std::string> logIn(const std::string& entry) {
    std::optional<std::string> best;
    for (const auto& name : entries(entry, fs::file_type::regular)) {
        if (!name.ends_with(".jsonl")) continue;
        if (!best || numericCompare(name, *best) > 0) best = name;
    }
    if (!best) return std::nullopt;
    return entry + "/" + *best;
}

/// The first line of a log as a JSON object, when it ends within the first 4096 bytes.
std::optional<Json> head(const std::string& path) {
    std::string bytes;
    try {
        bytes = SafeFile::open(path).readAt(0, 4096);
    } catch (const FileRefused&) {
        return std::nullopt;
    }
    auto newline = bytes.find('\n');
    // Without a newline the first line may still be in the middle of being written; takeIn() then
    // leaves the folder undecided and looks again on a later call.
    if (newline == std::string::npos) return std::nullopt;
    // With exceptions turned off, bad JSON yields a discarded value, which is no object and so
    // fails the next test.
    auto json = Json::parse(std::string_view(bytes).substr(0, newline), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    return json;
}

/// The integer at a path of object members, when every step is an object and the end an integer.
std::optional<std::int64_t> integerAt(const Json& json, std::initializer_list<const char*> path) {
    const Json* at = &json;
    for (const char* key : path) {
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(key);
        if (it == at->end()) return std::nullopt;
        at = &*it;
    }
    if (!at->is_number_integer()) return std::nullopt;
    // The library counts unsigned values as integers too, and one above INT64_MAX would turn
    // negative in the conversion.
    if (at->is_number_unsigned() && at->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return at->get<std::int64_t>();
}

} // namespace

void HarnessRecord::read(const std::string& session) {
    // Until a folder holds an entry named after the session, each call searches again and changes
    // nothing else.
    if (!folder) {
        for (const auto& entry : entries(root, fs::file_type::directory)) {
            std::error_code error;
            auto candidate = root + "/" + entry;
            if (fs::symlink_status(candidate + "/" + session, error).type() != fs::file_type::not_found &&
                !error) {
                folder = candidate;
                break;
            }
        }
        if (!folder) return;
    }
    takeIn(session);
    for (auto& [name, log] : logs)
        advance(log);
}

void HarnessRecord::takeIn(const std::string& session) {
    // A child may be listed before its parent, so passes repeat until one adds nothing. If c
    // descends from b and b from session a, and they are listed as c, b, a, the passes take a,
    // then b, then c, and a fourth ends the loop.
    for (bool tookAny = true; tookAny;) {
        tookAny = false;
        for (const auto& name : entries(*folder, fs::file_type::directory)) {
            if (logs.contains(name) || others.contains(name)) continue;
            auto path = logIn(*folder + "/" + name);
            if (!path) continue;
            auto first = head(*path);
            if (!first) continue;
            std::optional<std::string> parent;
            if (auto it = first->find("parentSession"); it != first->end() && it->is_string())
                parent = it->get<std::string>();
            bool own = name == session;
            if (!own && !(parent && logs.contains(*parent))) {
                // Only a log that names no parent is ruled out for good. One with an unknown
                // parent stays open, since that parent may be taken in later.
                if (!parent) others.insert(name);
                continue;
            }
            Log log;
            log.path = *path;
            // In a seeded log, answers before the end-of-seed line are not counted.
            if (auto it = first->find("isSeeded"); it != first->end() && it->is_boolean())
                log.inherited = it->get<bool>();
            log.own = own;
            logs.emplace(name, std::move(log));
            tookAny = true;
        }
    }
}

void HarnessRecord::advance(Log& log) {
    // The harness writes here: a FIFO or a link in place of its log is never opened.
    auto file = SafeFile::tryOpen(log.path);
    if (!file) return;
    std::string bytes;
    try {
        std::uint64_t end = file->size();
        // The file is now shorter than what was already read. Following resumes at its present
        // end, and the kept part of a line is dropped because its continuation is gone.
        if (end < log.offset) {
            log.offset = end;
            log.rest.clear();
            log.skipping = false;
            return;
        }
        if (end == log.offset) return;
        // A backlog of 20 MiB takes three calls, of 8, 8 and 4 MiB.
        bytes = file->readAt(log.offset, static_cast<std::size_t>(std::min(end - log.offset, readLimit)));
    } catch (const FileRefused&) {
        return;
    }
    if (bytes.empty()) return;
    // Moves by the bytes received, not those asked for, so a short read leaves no gap.
    log.offset += bytes.size();

    std::string_view pending(bytes);
    for (auto newline = pending.find('\n'); newline != std::string_view::npos; newline = pending.find('\n')) {
        // This newline ends the oversized line. Its tail is thrown away and the next line is taken
        // normally.
        if (log.skipping) {
            log.skipping = false;
        } else if (log.rest.empty()) {
            // A line that lies whole in this read is passed on without a copy; only one begun in
            // an earlier read is joined in `rest`.
            take(pending.substr(0, newline), log);
        } else {
            log.rest.append(pending.substr(0, newline));
            take(log.rest, log);
            log.rest.clear();
        }
        pending.remove_prefix(newline + 1);
    }
    if (!log.skipping) log.rest.append(pending);
    // Only the unfinished remainder is measured: a 5 MiB line that ends within one read is still
    // taken, while 5 MiB without a newline is dropped and skipped.
    if (log.rest.size() > lineLimit) {
        log.rest.clear();
        log.skipping = true;
    }
}

void HarnessRecord::take(std::string_view line, Log& log) {
    if (line.starts_with(seedMark)) {
        log.inherited = false;
    } else if (line.starts_with(answerMark)) {
        if (log.inherited) return;
        auto json = Json::parse(line, nullptr, false);
        // A line that fails to parse gives no number here and adds nothing. A sum that overflows
        // stays at INT64_MAX.
        if (auto tokens = integerAt(json, {"data", "usage", "outputTokens"}); tokens && *tokens > 0)
            if (__builtin_add_overflow(used, *tokens, &used)) used = INT64_MAX;
    } else if (line.starts_with(requestMark)) {
        auto json = Json::parse(line, nullptr, false);
        // The session's own log sets the value each time, a descendant's only while it is 0: 4096
        // from a child gives way to the session's 8192, and a later 4096 from the child changes
        // nothing.
        if (auto tokens = integerAt(json, {"data", "header", "config", "maxTokens"}); tokens && *tokens > 0)
            if (log.own || answer == 0) answer = *tokens;
    }
}

} // namespace fb
