#pragma once
// The colour of a view model's ink role in the current appearance.

#include "FernbrightMac/Core/ViewText.hpp"

#include <QColor>

namespace fb {

QColor inkColor(Ink ink);

} // namespace fb
