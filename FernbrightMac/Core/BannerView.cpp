#include "BannerView.hpp"

namespace fb {

BannerView banner(const AppModel& model) {
    // A service that a turn-off could not stop still runs: starting it is no answer.
    return {model.banner(), model.cutOff() && !model.bannerSaysStillRunning()};
}

} // namespace fb
