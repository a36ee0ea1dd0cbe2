/*
 * Builds the foot of the task list afresh from the model on each call and stores nothing. `footer`
 * takes its sentence from `statusLine`, which tests the link first, then the queue, then the
 * running count, so the earliest condition that holds hides the later ones. The pause button is
 * filled in outside Simple mode only.
 */
#include "FooterView.hpp"

#include "LastKnown.hpp"

#include <algorithm>

namespace fb {

Loc statusLine(const AppModel& model) {
    const auto& link = model.link();
    if (link.is<Link::needsService>()) return "Background service off";
    if (link.is<Link::failed>())
        return model.cutOff() ? "Background service not answering" : "Host unreachable";
    if (link.is<Link::connecting>()) return "Connecting…";
    if (model.settings().queuePaused) return "Queue paused";
    const auto running = model.runningCount();
    if (running == 0) return model.engine() ? "Running in this app" : "Background service on";
    const auto& tasks = model.tasks();
    // One working task with a group is enough to drop the limit from the sentence: 3 running with
    // a group among them reads "3 agents working", and without one, at a limit of 4, "3 of 4
    // agents working".
    const bool groupWorks = std::any_of(tasks.begin(), tasks.end(), [](const auto& entry) {
        return occupiesSlot(entry.second.state) && entry.second.group.has_value();
    });
    if (groupWorks) return running == 1 ? Loc("1 agent working") : Loc("%@ agents working", running);
    return Loc("%@ of %@ agents working", running, model.settings().maxActive);
}

FooterView footer(const AppModel& model) {
    FooterView view;
    const bool paused = model.settings().queuePaused;
    if (model.link().is<Link::ready>()) view.dot = paused ? Ink::warn : Ink::accent;
    view.line = statusLine(model);
    if (model.mode() != ViewMode::simple) {
        const auto why = cutOffReason(model);
        Loc help = paused ? Loc("Resume starting queued tasks")
                          : Loc("Pause the queue. Running agents keep going; nothing new starts.");
        // `why` is const, so `value_or` copies it and `!why` below still tells whether there is a
        // reason.
        view.pause = FooterView::Pause{
            paused ? "play.fill" : "pause.fill",
            why.value_or(std::move(help)),
            paused ? Loc("Resume queue") : Loc("Pause queue"),
            !why,
        };
    }
    return view;
}

} // namespace fb
