#pragma once
// Labels and menu entries that show text as plain text, whatever it holds (never rich text).

#include <QLabel>
#include <QString>

class QMessageBox;

#include <string_view>

namespace fb {

QString qs(std::string_view text);
/// A plain-text label in the app's font at `size` points.
QLabel* plainLabel(const QString& text, double size = 13, QFont::Weight weight = QFont::Normal,
                   QWidget* parent = nullptr);
/// The text of a menu entry or button title with every "&" kept as a character.
QString menuText(const QString& text);

/// Text from outside (paths, the engine's and agents' sentences) in the form that shows exactly its
/// characters where Qt guesses rich text (tooltips, message boxes' informative text): text that could
/// pass for markup is escaped, so "<img src=…>" shows as those characters and loads nothing.
QString plainForRichGuess(const QString& text);
/// Sets the widget's tooltip to the text, shown as plain text.
void setPlainToolTip(QWidget* widget, const QString& text);
/// Sets the message box's informative text, shown as plain text.
void setPlainInformativeText(QMessageBox* box, const QString& text);

} // namespace fb
