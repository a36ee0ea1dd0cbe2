#pragma once
// When a card's keyboard answer may act. A card the app itself brought on screen by moving the selection
// on after an answer waits until the user has had time to see it: a second of it on screen, and three
// seconds after the answer that moved the selection, so that a key pressed twice in a row answers one task,
// not the next. A card the user chose acts at once; so do its buttons.

#include "FBCore/Values.hpp"

#include <optional>

namespace fb {

/// How long a card moved on to must have been on screen.
inline constexpr double cardSightSeconds = 1;
/// How long after the answer that moved the selection on a card's key stays a repeat of that answer.
inline constexpr double answerRepeatSeconds = 3;

/// Whether a card's key acts at `now`. `answered`: when the answer was given that moved the selection on to
/// the card's task (none when the user chose it); `shown`: when the card came on screen (none: not yet).
bool cardKeysArmed(std::optional<Date> answered, std::optional<Date> shown, Date now);

} // namespace fb
