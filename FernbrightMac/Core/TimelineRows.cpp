/*
 * Turns a task's items into what the timeline draws: rows, the text of folded work, filter chips
 * and the streaming reply. `timelineContent` reads the model and passes its items to
 * `timelineRows`; `workSummary` words a folded row. Rows hold positions rather than items, so they
 * must be read with the same item vector they were made from. Items and folded runs share one
 * expanded set, items under their `seq` and runs under its negative.
 */
#include "TimelineRows.hpp"

#include "FBCore/TextBound.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace fb {

namespace {

constexpr auto filters = allCases<TimelineFilter>();
/// The streaming reply shows its last bytes only: it is laid out again at every piece that arrives.
constexpr std::size_t liveMessageLimit = 8'000;

/// The one filter besides `all` that admits each kind, in `ItemKind` order.
constexpr std::array<TimelineFilter, allCases<ItemKind>().size()> filterOfKind{
    TimelineFilter::messages,  // user
    TimelineFilter::messages,  // agent
    TimelineFilter::messages,  // reasoning
    TimelineFilter::commands,  // command
    TimelineFilter::edits,     // fileChange
    TimelineFilter::system,    // plan
    TimelineFilter::approvals, // approval
    TimelineFilter::system,    // system
    TimelineFilter::commands,  // verification
    TimelineFilter::system,    // error
};

Loc chipLabel(TimelineFilter filter) {
    switch (filter) {
    case TimelineFilter::all:
        return "All";
    case TimelineFilter::messages:
        return "Messages";
    case TimelineFilter::commands:
        return "Commands";
    case TimelineFilter::edits:
        return "Edits";
    case TimelineFilter::approvals:
        return "Approvals";
    case TimelineFilter::system:
        break;
    }
    return "System";
}

TimelineRow itemRow(const std::vector<TimelineItem>& items, std::size_t at) {
    return {TimelineRow::Kind::item, items[at].seq, {at}};
}

} // namespace

// The kind's number is the index into the table, so a kind added or moved in `ItemKind` needs its
// entry moved alike: `plan`, at index 5, yields `system`.
bool admits(TimelineFilter filter, ItemKind kind) {
    return filter == TimelineFilter::all || filterOfKind[static_cast<std::size_t>(kind)] == filter;
}

void toggle(ExpandedSet& expanded, std::int64_t id) {
    if (!expanded.erase(id)) expanded.insert(id);
}

std::vector<TimelineRow> timelineRows(const std::vector<TimelineItem>& items, ViewMode mode,
                                      TimelineFilter filter) {
    std::vector<TimelineRow> rows;
    rows.reserve(items.size());
    if (mode != ViewMode::simple) {
        for (std::size_t at = 0; at < items.size(); ++at)
            if (admits(filter, items[at].kind)) rows.push_back(itemRow(items, at));
        return rows;
    }
    std::vector<std::size_t> run;
    // Closes the current run, if any. Braced values are evaluated left to right, so the id is read
    // before the vector is moved out; the reset then leaves `run` known to be empty.
    auto flush = [&] {
        if (run.empty()) return;
        rows.push_back({TimelineRow::Kind::work, -items[run.front()].seq, std::move(run)});
        run = {};
    };
    // Reasoning and plans are dropped without ending the run, so work on both sides of them folds
    // together. Command 4, reasoning 5, file change 6 and user message 7 give a run with id -4 and
    // positions 0 and 2, then an item row with id 7.
    for (std::size_t at = 0; at < items.size(); ++at) {
        switch (items[at].kind) {
        case ItemKind::reasoning:
        case ItemKind::plan:
            break;
        case ItemKind::command:
        case ItemKind::fileChange:
            run.push_back(at);
            break;
        // Verification lands here too: though the `commands` filter admits it, in Simple mode it
        // ends the run and gets a row of its own.
        default:
            flush();
            rows.push_back(itemRow(items, at));
        }
    }
    // A run that reaches the last item has nothing after it to close it.
    flush();
    return rows;
}

std::string workSummaryText(const std::vector<TimelineItem>& items, const std::vector<std::size_t>& run,
                            Localizer& localizer) {
    std::int64_t commands = 0, failed = 0;
    // Views into the items' own paths, so the items must not change while the set lives. A file
    // edited twice counts once.
    std::unordered_set<std::string_view> paths;
    for (auto at : run) {
        const auto& item = items[at];
        if (item.kind == ItemKind::command) ++commands;
        if (item.kind == ItemKind::fileChange)
            for (const auto& file : item.files)
                paths.insert(file.path);
        if (item.status == ItemStatus::failed) ++failed;
    }
    const auto files = static_cast<std::int64_t>(paths.size());
    std::vector<std::string> parts;
    if (commands > 0) {
        parts.push_back(
            localizer.tr(commands == 1 ? Loc("Ran 1 command") : Loc("Ran %@ commands", commands)));
        if (files > 0)
            parts.push_back(localizer.tr(files == 1 ? Loc("edited 1 file") : Loc("edited %@ files", files)));
    } else if (files > 0) {
        parts.push_back(localizer.tr(files == 1 ? Loc("Edited 1 file") : Loc("Edited %@ files", files)));
    }
    if (failed > 0) parts.push_back(localizer.tr(Loc("%@ failed", failed)));
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : " · ") + part;
    return text;
}

WorkSummaryView workSummary(const std::vector<TimelineItem>& items, const TimelineRow& row,
                            const ExpandedSet& expanded, Localizer& localizer) {
    return {workSummaryText(items, row.items, localizer), expanded.contains(row.id),
            std::any_of(row.items.begin(), row.items.end(),
                        [&](std::size_t at) { return items[at].status == ItemStatus::running; })};
}

TimelineContent timelineContent(const AppModel& model, TimelineFilter filter) {
    TimelineContent view;
    // Read once, so that the rows and both flags agree on the mode.
    const auto mode = model.mode();
    view.showEarlier = model.hasEarlier();
    view.rows = timelineRows(model.items(), mode, filter);
    view.pro = mode != ViewMode::simple;
    view.precise = mode == ViewMode::expert;
    // Simple mode's rows ignore the filter but this test does not, so a caller there has to pass
    // `all` to be sure of the reply.
    if (!model.live->message.empty() && (filter == TimelineFilter::all || filter == TimelineFilter::messages))
        view.live = Format::markdown(TextBound::tail(model.live->message, liveMessageLimit));
    view.note = activityNote(model);
    return view;
}

std::optional<Loc> activityNote(const AppModel& model) {
    // An item version of 0: no reply has carried this task's timeline since it was chosen.
    if (!model.cutOff() || model.cursor().itemVersion != 0) return std::nullopt;
    if (model.activityLastKnown())
        return Loc("This task's activity as last known: the background service is not answering.");
    if (model.items().empty())
        return Loc("This task's activity could not be loaded: the background service is not answering.");
    return std::nullopt;
}

FilterBarView filterBar(const std::vector<TimelineItem>& items, TimelineFilter filter,
                        const ExpandedSet& expanded, Localizer& localizer) {
    std::array<std::int64_t, filters.size()> counts{};
    // Each item is counted under its one filter; the table never yields `all`, whose count is set
    // apart. Two messages and a command give All 3, Messages 2, Commands 1, and the other chips 0
    // and disabled.
    for (const auto& item : items)
        ++counts[static_cast<std::size_t>(filterOfKind[static_cast<std::size_t>(item.kind)])];
    counts[static_cast<std::size_t>(TimelineFilter::all)] = static_cast<std::int64_t>(items.size());
    FilterBarView bar;
    for (auto f : filters) {
        const auto count = counts[static_cast<std::size_t>(f)];
        bar.chips.push_back({f, localizer.tr(chipLabel(f)) + " " + std::to_string(count), f == filter,
                             f == TimelineFilter::all || count > 0});
    }
    bar.expandAll = localizer.tr("Expand All");
    bar.collapseAll = localizer.tr("Collapse All");
    bar.canCollapse = !expanded.empty();
    return bar;
}

void expandAll(ExpandedSet& expanded, const std::vector<TimelineItem>& items) {
    expanded.clear();
    // Ascending `seq` makes the end the right hint, which spares a search for each insert.
    for (const auto& item : items)
        expanded.insert(expanded.end(), item.seq);
}

void collapseAll(ExpandedSet& expanded) {
    expanded.clear();
}

bool EarlierLoad::start(AppModel& model) {
    if (*running_) return false;
    *running_ = true;
    // The lambda captures nothing: a coroutine's parameters live in its frame, while captures
    // would go with the temporary lambda. The flag is shared, but the model is a reference and
    // must outlive the load.
    model.spawn([](AppModel& model, std::shared_ptr<bool> running) -> asio::awaitable<void> {
        co_await model.loadEarlier();
        *running = false;
    }(model, running_));
    return true;
}

} // namespace fb
