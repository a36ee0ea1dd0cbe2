// Writing timeline items, holding a run's open items by the agent's item id, the live text of a turn, and
// writing a failed batch of items again one at a time.

#include "FBEngine/TimelineWriter.hpp"

#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <algorithm>
#include <exception>

namespace fb {

namespace {

// Byte limits of the live text.
constexpr std::size_t liveMessageLimit = 200'000;
constexpr std::size_t liveOutputLimit = 8'000;

/// Appends `text`; past `limit` bytes only the end is kept.
void appendBounded(std::string& live, const std::string& text, std::size_t limit) {
    live += text;
    if (live.size() > limit) live = TextBound::tail(live, limit);
}

} // namespace

TimelineItem TimelineWriter::add(TimelineItem item) {
    // Agents and processes may hand over bytes that are not UTF-8; the store's JSON needs valid text.
    item.text = decodeUTF8(item.text);
    item.detail = decodeUTF8(item.detail);
    const std::int64_t given = item.seq;
    TimelineItem stored;
    try {
        stored = host.put(item);
    } catch (const std::exception& error) {
        host.log(std::string("could not write a timeline item: ") + error.what());
        return item;
    }
    if (journal) {
        auto same = std::find_if(journal->rbegin(), journal->rend(),
                                 [&](const Written& entry) { return given != 0 && entry.item.seq == given; });
        if (same != journal->rend())
            same->item = stored;
        else
            journal->push_back(Written{stored, given == 0});
    }
    return stored;
}

void TimelineWriter::upsert(const UUID& task, const std::string& native, ItemKind kind,
                            const std::function<void(TimelineItem&)>& edit) {
    Run* run = host.liveRun(task);
    std::optional<TimelineItem> held;
    if (run) {
        if (auto found = run->open.find(native); found != run->open.end()) held = found->second;
    }
    TimelineItem item = held ? std::move(*held)
                             : TimelineItem::make(task, host.attemptOf(task), kind, ItemStatus::info, "", "",
                                                  native, host.now());
    edit(item);
    // A file change still under way is written once it ends: an approval it waits for, which the agent may
    // report after it, then comes first in the timeline.
    if (run && item.seq == 0 && item.kind == ItemKind::fileChange && item.status == ItemStatus::running) {
        run->open[native] = std::move(item);
        return;
    }
    TimelineItem stored = add(std::move(item));
    // An item the store never took has no row to rewrite; holding it would make every later update a new
    // row, so it is not held.
    if (!run) return;
    if (stored.status == ItemStatus::running && stored.seq != 0) {
        run->open[native] = std::move(stored);
    } else {
        run->open.erase(native);
    }
}

void TimelineWriter::batch(const std::function<void()>& body) {
    if (journal) {
        host.transaction(body);
        return;
    }
    journal.emplace();
    try {
        host.transaction(body);
    } catch (...) {
        std::vector<Written> written = std::move(*journal);
        journal.reset();
        rewrite(std::move(written));
        throw;
    }
    journal.reset();
}

void TimelineWriter::rewrite(std::vector<Written> written) {
    for (Written& entry : written) {
        const std::int64_t lost = entry.item.seq;
        if (entry.inserted) entry.item.seq = 0;
        TimelineItem stored = add(std::move(entry.item));
        Run* run = entry.inserted ? host.liveRun(stored.taskID) : nullptr;
        if (!run) continue;
        auto held = std::find_if(run->open.begin(), run->open.end(),
                                 [&](const auto& open) { return open.second.seq == lost; });
        if (held == run->open.end()) continue;
        if (stored.seq != 0 && stored.status == ItemStatus::running)
            held->second = std::move(stored);
        else
            run->open.erase(held);
    }
}

void TimelineWriter::appendMessage(const UUID& task, const std::string& text) {
    if (Run* run = host.liveRun(task)) appendBounded(run->live.message, text, liveMessageLimit);
}

void TimelineWriter::replaceMessage(const UUID& task, const std::string& text) {
    if (Run* run = host.liveRun(task)) run->live.message = TextBound::tail(text, liveMessageLimit);
}

void TimelineWriter::clearMessage(const UUID& task) {
    if (Run* run = host.liveRun(task)) run->live.message.clear();
}

void TimelineWriter::appendOutput(const UUID& task, const std::string& text) {
    if (Run* run = host.liveRun(task)) appendBounded(run->live.output, text, liveOutputLimit);
}

void TimelineWriter::clearOutput(const UUID& task) {
    if (Run* run = host.liveRun(task)) run->live.output.clear();
}

} // namespace fb
