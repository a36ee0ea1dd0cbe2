/*
 * Judges only by the times handed in and keeps no state; both waits are met at exactly their
 * limit.
 */
#include "CardKeyArming.hpp"

namespace fb {

bool cardKeysArmed(std::optional<Date> answered, const CardSight& sight, Date now) {
    if (!sight.shown) return false;
    if (sight.seen) return true;
    return now.secondsSince(*sight.shown) >= cardSightSeconds &&
           (!answered || now.secondsSince(*answered) >= answerRepeatSeconds);
}

} // namespace fb
