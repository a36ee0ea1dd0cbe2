#include "BannerView.hpp"

namespace fb {

BannerView banner(const AppModel& model) {
    // A service that still holds the data directory (frozen, or one a turn-off could not stop) would turn
    // away another one started beside it: starting is no answer then.
    BannerView view{model.banner(),
                    model.cutOff() && !model.serviceHeld() && !model.bannerSaysStillRunning()};
    // Cut off, a notice that came since (a folder that cannot be shown) stands under what the banner said of
    // the service, never in its place.
    const auto& lost = model.cutOffNotice();
    if (view.text && model.cutOff() && lost && view.text != lost && !model.bannerSaysStillRunning())
        view.text = trText(*lost) + "\n" + trText(*view.text);
    return view;
}

} // namespace fb
