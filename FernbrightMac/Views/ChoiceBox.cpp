/*
 * Listens to QComboBox's activated signal, which a user's pick emits and setCurrentIndex() does
 * not, so render() can refill the list and move the choice without calling `picked`.
 */
#include "ChoiceBox.hpp"

#include "Text.hpp"
#include "Theme.hpp"

#include <QWheelEvent>

namespace fb {

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFont(Theme::shared().font(TextSize::body));
    // A wheel passing over the pane neither focuses the picker nor picks.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (picked) picked(index);
    });
}

void ChoiceBox::render(const std::vector<std::string>& titles, int chosen) {
    if (titles != titles_) {
        titles_ = titles;
        clear();
        for (const auto& title : titles)
            addItem(qs(title));
    }
    // Comes after the refill, because clear() drops the current index and the first item added
    // becomes current.
    if (currentIndex() != chosen) setCurrentIndex(chosen);
}

void ChoiceBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) return event->ignore();
    QComboBox::wheelEvent(event);
}

} // namespace fb
