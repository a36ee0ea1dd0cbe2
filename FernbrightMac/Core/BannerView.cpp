#include "BannerView.hpp"

namespace fb {

BannerView banner(const AppModel& model) {
    return {model.banner(), model.cutOff()};
}

} // namespace fb
