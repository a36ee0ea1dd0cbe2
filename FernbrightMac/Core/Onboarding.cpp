/*
 * Picks the first-start page's texts by whether macOS still waits for the user's approval, and
 * passes the model's banner through; the texts are left untranslated as Loc values.
 */
#include "Onboarding.hpp"

namespace fb {

OnboardingView onboarding(const AppModel& model, bool waitingForApproval) {
    OnboardingView view;
    view.explanation =
        waitingForApproval
            ? Loc("macOS is waiting for you to allow Fern Bright under Login Items & Extensions.")
            : Loc("Close the window and your agents keep going. Stop them any time from the menu bar.");
    view.primary = waitingForApproval ? Loc("Open Login Items Settings") : Loc("Turn On Background Service");
    view.banner = model.banner();
    return view;
}

} // namespace fb
