/*
 * Computes the whole sidebar from the model and a small state holding the search text and the
 * limit on done tasks. Tasks that need the user come first; the rest go into one section per
 * project or into an active and a done section, depending on the view mode and the number of
 * projects. Each list passes through section, which filters it, drops it when nothing is left and
 * works out its count. showMore only raises the limit, so the sidebar has to be computed again
 * afterwards.
 */
#include "SidebarView.hpp"

#include "MineRow.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

bool spaceOrTab(char32_t c) {
    return c == U' ' || c == U'\t';
}

std::optional<TaskSection> section(std::string key, ViewText title, Ink tint,
                                   const std::vector<TaskRecord>& tasks, std::optional<std::int64_t> total,
                                   const SidebarState& state, ViewMode mode) {
    auto kept = shown(tasks, state.query, mode);
    if (kept.empty()) return std::nullopt;
    // The total was counted before the search. Once the filter has removed a task, the count falls
    // back to the tasks kept and no further ones are offered.
    if (kept.size() != tasks.size()) total.reset();
    TaskSection result{
        std::move(key), std::move(title), tint, total.value_or(std::int64_t(kept.size())), {}, {}};
    // The offer is capped at what is left: with a step of 20, say, and 45 done tasks, 20 shown
    // offers 20 more and 40 shown offers 5.
    if (total && *total > std::int64_t(kept.size()))
        result.more = std::min<std::int64_t>(*total - std::int64_t(kept.size()), SidebarState::doneStep);
    result.tasks = std::move(kept);
    return result;
}

} // namespace

std::vector<TaskRecord> shown(const std::vector<TaskRecord>& tasks, const std::string& query, ViewMode mode) {
    auto q = unicode::trimmed(query, spaceOrTab);
    // A query has an effect in expert mode alone, and one made of spaces and tabs counts as empty.
    if (mode != ViewMode::expert || q.empty()) return tasks;
    const auto needle = unicode::lowercased(q);
    std::vector<TaskRecord> kept;
    for (const auto& task : tasks)
        if (unicode::lowercased(task.title).find(needle) != std::string::npos ||
            unicode::lowercased(task.branch).find(needle) != std::string::npos)
            kept.push_back(task);
    return kept;
}

SidebarView sidebar(const AppModel& model, const SidebarState& state, Date now) {
    SidebarView view;
    const auto mode = model.mode();
    view.newTaskSelected = !model.selection() && !model.groupSelection();
    view.canNewGroup = !model.projects().empty();
    view.controls = mode == ViewMode::expert;
    view.groups = listedGroups(model, now);
    view.groupsNeedYou =
        std::any_of(view.groups.begin(), view.groups.end(), [](const MineGroup& g) { return g.needsYou(); });

    auto add = [&](std::optional<TaskSection> s) {
        if (s) view.sections.push_back(std::move(*s));
    };
    add(section("needs", ViewText::app("Needs you"), Ink::warn, model.needsYou(), std::nullopt, state, mode));
    const auto& projects = model.projects();
    if (mode != ViewMode::simple && projects.size() >= 2) {
        // Active tasks go before done ones, and copy_if keeps that order within each project. The
        // limit on done tasks does not apply to these sections.
        auto listed = model.active();
        auto done = model.done();
        listed.insert(listed.end(), done.begin(), done.end());
        for (const auto& project : projects) {
            std::vector<TaskRecord> own;
            std::copy_if(listed.begin(), listed.end(), std::back_inserter(own),
                         [&](const TaskRecord& t) { return t.projectID == project.id; });
            add(section(project.id.string(), ViewText::plain(project.name), Ink::secondary, own, std::nullopt,
                        state, mode));
        }
    } else {
        add(section("active", ViewText::app("In progress"), Ink::secondary, model.active(), std::nullopt,
                    state, mode));
        auto done = model.done();
        // Taken before the list is cut, as section needs the full number to tell how many tasks
        // are held back.
        const auto total = std::int64_t(done.size());
        if (total > state.doneLimit) done.resize(std::size_t(state.doneLimit));
        add(section("done", ViewText::app("Done"), Ink::secondary, done, total, state, mode));
    }
    // Judged by the model and not by the sections, so a search without hits does not make the
    // sidebar count as empty.
    view.empty = model.tasks().empty() && model.groups().empty();
    return view;
}

void showMore(SidebarState& state) {
    state.doneLimit += SidebarState::doneStep;
}

void newTask(AppModel& model) {
    // Both selections must be cleared, since sidebar marks the new task entry as selected only
    // when neither is set.
    model.selectGroup(std::nullopt);
    model.select(std::nullopt);
}

} // namespace fb
