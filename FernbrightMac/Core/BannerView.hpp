#pragma once
// The banner over the middle column: the model's one error sentence, and, cut off from the background
// service, the way to start it.

#include "AppModel.hpp"

#include <optional>
#include <string>

namespace fb {

struct BannerView {
    /// The sentence as the engine or the app said it; none hides the banner.
    std::optional<std::string> text;
    /// "Start the Background Service" is offered: cut off, with no service holding the data directory.
    bool offersStart = false;
    bool operator==(const BannerView&) const = default;
};

BannerView banner(const AppModel& model);

} // namespace fb
