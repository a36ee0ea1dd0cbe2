#pragma once
// The app's questions in a message box (quitting, removing): wide enough for a short question to read as
// a sentence, and drawn in the app's appearance down to its labels and buttons.

class QMessageBox;

namespace fb {

/// Called once the box has its texts and buttons, right before it opens.
void shapeQuestion(QMessageBox& box);

} // namespace fb
