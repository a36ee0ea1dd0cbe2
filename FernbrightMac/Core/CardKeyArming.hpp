#pragma once
// When a card's keyboard answer may act: once the user has had time to see the card. Every card that
// comes on screen waits a second, on the task the user has on screen as on one the app moved on to; a
// card the app moved on to after an answer also waits three seconds from that answer, so that a key
// pressed twice in a row answers one task, not the next. A card the user looked at acts at once: one that
// came with the task they chose, or that they clicked, or whose row they clicked. Its buttons always act.

#include "FBCore/Values.hpp"

#include <optional>

namespace fb {

/// How long a card must have been on screen.
inline constexpr double cardSightSeconds = 1;
/// How long after the answer that moved the selection on a card's key stays a repeat of that answer.
inline constexpr double answerRepeatSeconds = 3;

/// A card as far as its keys go.
struct CardSight {
    /// When it came on screen; none: not yet.
    std::optional<Date> shown;
    /// Whether the user looked at it.
    bool seen = false;
};

/// Whether a card's key acts at `now`. `answered`: when the answer was given that moved the selection on to
/// the card's task (none when the user chose it).
bool cardKeysArmed(std::optional<Date> answered, const CardSight& sight, Date now);

} // namespace fb
