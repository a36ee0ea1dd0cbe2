#include "BannerView.hpp"

namespace fb {

BannerView banner(const AppModel& model) {
    // A service that still holds the data directory (frozen, or one a turn-off could not stop) would turn
    // away another one started beside it: starting is no answer then.
    return {model.banner(), model.cutOff() && !model.serviceHeld() && !model.bannerSaysStillRunning()};
}

} // namespace fb
