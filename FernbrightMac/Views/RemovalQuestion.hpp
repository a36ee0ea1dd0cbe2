#pragma once
// The question asked before something is removed: the title, the message as plain text, a destructive
// button and Cancel, which is also Escape's and the default.

#include "FernbrightMac/Core/SettingsProjects.hpp"

#include <QMessageBox>

#include <functional>

namespace fb {

/// Opens the question over `window`; `answered` gets true for the destructive button, false for Cancel or
/// any other dismissal. The box deletes itself when it closes.
QMessageBox* askRemoval(QWidget* window, const RemovalView& removal,
                        std::function<void(bool remove)> answered);

} // namespace fb
