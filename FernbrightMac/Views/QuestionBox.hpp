#pragma once
// The app's questions in a message box (quitting, removing): wide enough for a short question to read as
// a sentence, and drawn in the app's appearance down to its labels and buttons, also when the appearance
// changes while the question is open.

#include <functional>

class QMessageBox;

namespace fb {

/// Called once the box has its texts and buttons, right before it opens. `restyle` colours the box's own
/// parts again after each change of the palette.
void shapeQuestion(QMessageBox& box, std::function<void()> restyle = nullptr);

} // namespace fb
