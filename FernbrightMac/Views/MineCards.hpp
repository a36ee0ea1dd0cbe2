#pragma once
// The paused and the done card of a Mine group's page (the review card is its own widget), and the parts
// every Mine card is made of.

#include "FernbrightMac/Core/MinePageView.hpp"
#include "Inks.hpp"

#include <QFont>

#include <functional>
#include <string>

class QLayout;
class QWidget;

namespace fb {

class KitButton;
class StyledText;

/// Delete… and Resume; plain when the user stopped the group, in warning colours when it needs attention.
/// Ctrl+Return resumes while `armed`.
QWidget* minePausedCard(const MineCardView& view, std::function<void()> remove, std::function<void()> resume,
                        std::function<bool()> armed);
/// How to bring the result in: the merge command, Copy and View Changes.
QWidget* mineDoneCard(const MineCardView& view, std::function<void()> copy,
                      std::function<void()> showChanges);

/// A card's text in the app's font.
StyledText* cardText(const std::string& value, double size, Ink ink, QFont::Weight weight = QFont::Normal);
/// A widget holding the layout.
QWidget* holding(QLayout* layout);
/// A quiet button with the translated title.
KitButton* quietButton(const char* title);
/// A primary button with the translated title that Ctrl+Return presses while `card` shows and is `armed`.
KitButton* primaryButton(const char* title, QWidget* card, std::function<bool()> armed);

} // namespace fb
