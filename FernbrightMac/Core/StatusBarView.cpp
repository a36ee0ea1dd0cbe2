/*
 * Builds the text and symbols of the strip from the model, without keeping or changing anything.
 * statusBar assembles the whole view, calling agentItem for each agent kind and counts for the
 * summary of tasks and groups. What the model does not know yet is shown as a dash, as unchecked,
 * or left out, so the strip can be drawn before the host has reported.
 */
#include "StatusBarView.hpp"

#include "DisplayRules.hpp"
#include "Paths.hpp"

#include "FBCore/Text.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

// Pieces that would say nothing are dropped: no groups, or a queue that is not paused. The first
// four stay even at zero.
std::string counts(const AppModel& model, Localizer& localizer) {
    const auto& tasks = model.tasks();
    const auto queued =
        std::count_if(tasks.begin(), tasks.end(), [](const std::pair<const UUID, TaskRecord>& entry) {
            // Archived tasks keep their state, so they have to be left out here by hand.
            return entry.second.state == TaskState::queued && !entry.second.archived;
        });
    auto working = localizer.tr(Loc("%@/%@ working", model.runningCount(), model.settings().maxActive));
    // Cut off, the count is what the service last said.
    if (model.cutOff()) working = localizer.tr(Loc("%@ (last known)", working));
    std::vector<std::string> pieces{
        std::move(working),
        localizer.tr(Loc("%@ queued", queued)),
        localizer.tr(Loc("%@ need you", model.needsYou().size())),
        localizer.tr(Loc("%@ tasks", model.visible().size())),
    };
    const auto groups = model.groups().size();
    if (groups == 1)
        pieces.push_back(localizer.tr(Loc("1 group")));
    else if (groups > 1)
        pieces.push_back(localizer.tr(Loc("%@ groups", groups)));
    if (model.settings().queuePaused) pieces.push_back(localizer.tr(Loc("queue paused")));
    return joined(pieces, " · ");
}

AgentItem agentItem(AgentKind kind, const std::optional<AgentStatus>& status, Date now,
                    Localizer& localizer) {
    AgentItem item;
    item.kind = kind;
    const bool out = status && status->limit && status->limit->isOut(now);
    // Being out of its limit marks an agent even when it also has a problem, while a notice gives
    // way to a problem. With both a problem and a notice the symbol is the cross, and the tooltip
    // carries both texts.
    const bool attention = out || (status && !status->problem && status->notice);
    const bool unavailable = !status || status->problem;
    if (out)
        item.symbol = "pause.fill", item.ink = Ink::warn;
    else if (attention)
        item.symbol = "exclamationmark", item.ink = Ink::warn;
    else if (unavailable)
        item.symbol = "xmark", item.ink = Ink::secondary;
    else
        item.symbol = "checkmark", item.ink = Ink::accent;

    item.name = agentName(kind, localizer);
    item.shortName = agentShortName(kind, localizer);
    // attention is true only with a status, so the dereference holds. The word of attention takes
    // the version's place.
    if (attention)
        item.detail = unicode::lowercased(localizer.trText(status->word(now)));
    else if (status && status->version)
        item.detail = localizer.trText(*status->version);

    std::vector<std::string> help;
    if (!status)
        help.push_back(localizer.tr(Loc("Not checked yet")));
    else if (status->problem)
        help.push_back(localizer.trText(*status->problem));
    else
        help.push_back(status->path ? *status->path : localizer.tr(Loc("Built in")));
    if (status && status->limit) help.push_back(localizer.trText(status->limit->summary(now)));
    if (status && status->notice) help.push_back(localizer.trText(*status->notice));
    // Empty texts are removed before joining, or the tooltip would have blank lines.
    help.erase(std::remove(help.begin(), help.end(), std::string()), help.end());
    item.help = joined(help, "\n");
    return item;
}

StatusBarView statusBar(const AppModel& model, Date now, const std::string& home, Localizer& localizer) {
    StatusBarView view;
    view.dot = model.link().is<Link::ready>() ? Ink::accent : Ink::rest;
    const auto& host = model.host();
    view.engine = (host ? localizer.tr(Loc("Host %@", host->build)) : std::string("—")) + " · " +
                  localizer.tr(model.engine() ? Loc("in this app") : Loc("background service"));
    // An agent without a status still gets its item, marked as not checked yet.
    for (auto kind : allCases<AgentKind>())
        view.agents.push_back(agentItem(kind, model.agent(kind), now, localizer));
    view.counts = counts(model, localizer);
    // Phones stay unset, rather than showing 0/0, while there is no host or its remote access is
    // off.
    if (host && host->remote.enabled)
        view.phones =
            localizer.tr(Loc("phones %@/%@ connected", host->remote.connected, host->remote.devices));
    view.sync = localizer.tr(Loc("sync %@", model.cursor().version));
    if (host) {
        view.folder = host->dataDirectory;
        view.shownFolder = homeForm(host->dataDirectory, home);
    }
    return view;
}

} // namespace fb
