/*
 * Decides whether quitting needs a question and what follows from the answer. of() takes a
 * snapshot of the model, alert() words the question from it, and step() reads the index of the
 * chosen button, so the button order in alert() and the indexes in step() must change together.
 */
#include "QuitQuestion.hpp"

#include "AppModel.hpp"

namespace fb {

QuitQuestion QuitQuestion::of(const AppModel& model, bool silent) {
    // The mirror keeps the tasks a turned-off service last reported; none of them runs any more.
    const std::int64_t running = model.api() ? model.runningCount() : 0;
    return QuitQuestion{model.engine() != nullptr, running, silent, !model.cutOff()};
}

std::optional<QuitAlert> QuitQuestion::alert(Localizer& localizer) const {
    // With no alert there is no answer either, and step() then takes the same way as for button 0.
    if (silent || running < 1) return std::nullopt;
    const auto count = std::to_string(running);
    if (embedded)
        return QuitAlert{
            running == 1 ? localizer.tr(Loc("Stop 1 running task and quit?"))
                         : localizer.tr(Loc("Stop %@ running tasks and quit?", count)),
            localizer.tr(
                Loc("The Host is running inside this app, so quitting stops its agents. Their worktrees "
                    "are kept and the tasks can be resumed.")),
            {localizer.tr(Loc("Stop and Quit")), localizer.tr(Loc("Cancel"))},
        };
    return QuitAlert{
        running == 1 ? localizer.tr(Loc("1 task will keep running"))
                     : localizer.tr(Loc("%@ tasks will keep running", count)),
        localizer.tr(
            Loc("The background service continues after Fern Bright quits. Reopen the app, or use the "
                "menu bar next time, to check on it.")),
        canStop ? std::vector{localizer.tr(Loc("Quit")), localizer.tr(Loc("Stop All and Quit")),
                              localizer.tr(Loc("Cancel"))}
                : std::vector{localizer.tr(Loc("Quit")), localizer.tr(Loc("Cancel"))},
    };
}

QuitStep QuitQuestion::step(std::optional<int> answer) const {
    if (embedded) return !answer || *answer == 0 ? QuitStep::shutDownThenQuit : QuitStep::stay;
    if (!answer || *answer == 0) return QuitStep::quitNow;
    // Index 1 is "Stop All and Quit" only when a stop can be sent; otherwise the alert has two
    // buttons and 1 is "Cancel", which stays.
    return *answer == 1 && canStop ? QuitStep::stopAllThenQuit : QuitStep::stay;
}

} // namespace fb
