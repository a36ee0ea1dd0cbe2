#include "CardKeyArming.hpp"

namespace fb {

bool cardKeysArmed(std::optional<Date> answered, std::optional<Date> shown, Date now) {
    if (!answered) return true;
    if (!shown) return false;
    return now.secondsSince(*shown) >= cardSightSeconds && now.secondsSince(*answered) >= answerRepeatSeconds;
}

} // namespace fb
