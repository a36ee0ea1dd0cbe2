#include "AppModel.hpp"

#include "DisplayRules.hpp"

#include "FBCore/TaskStates.hpp"
#include "FBCore/Unicode.hpp"

namespace fb {

namespace {

constexpr std::size_t bodyCharacters = 240;

} // namespace

void AppModel::announce(const Before& before) {
    if (!before.hadTasks && !before.hadGroups) return;
    if (env.platform.isActive() || options.snapshot) return;

    // A task not in the reply kept its state, so only the reply's tasks can be new to tell.
    if (!before.tasks.empty())
        for (const auto& task : visible()) {
            if (!needsUser(task.state)) continue;
            auto old = before.tasks.find(task.id);
            if (old == before.tasks.end()) continue;
            if (before.hadTasks && old->second == task.state) continue;
            env.platform.notify(task.id.string(), env.localizer.trText(task.statusLabel()),
                                shownTitle(task, env.localizer));
        }

    for (const auto& [id, was] : before.groups) {
        auto now = groups->find(id);
        if (now == groups->end()) continue;
        const auto& group = now->second;
        const MineGroup* old = was ? &*was : nullptr;
        if (group.needsYou() && (!old || !old->needsYou() || old->phase != group.phase))
            env.platform.notify(id.string(), env.localizer.trText(group.statusLabel()), group.title);
        if (group.reports.empty() || !old) continue;
        const auto& report = group.reports.back();
        if (report.kind != MineReport::Kind::progress) continue;
        if (!old->reports.empty() && old->reports.back().id == report.id) continue;
        env.platform.notify(report.id.string(), env.localizer.tr(Loc("Progress · %@", group.title)),
                            std::string(unicode::firstCharacters(report.text, bodyCharacters)));
    }
}

} // namespace fb
