#pragma once
// The first-start page's texts, and its two ways on.

#include "AppModel.hpp"

namespace fb {

struct OnboardingView {
    Loc explanation{""};
    Loc primary{""};
    std::optional<std::string> banner;
    bool operator==(const OnboardingView&) const = default;
};

OnboardingView onboarding(const AppModel& model, bool waitingForApproval);

} // namespace fb
