/*
 * Pairs a localized title with a LanguageSegments built on the same localizer, pushed to the far
 * end by a stretch. The title and tooltip are set in render(), which runs at construction and on
 * each LanguageChange event.
 */
#include "LanguageSwitch.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "LanguageSegments.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace fb {

LanguageSwitch::LanguageSwitch(Localizer& localizer, bool longLabels, QWidget* parent)
    : QWidget(parent), localizer_(localizer), title_(plainLabel({}, 13)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::l);
    // The title at the start and the segments at the end, as a form row's picker.
    row->addWidget(title_);
    row->addStretch(1);
    row->addWidget(new LanguageSegments(localizer, longLabels));
    render();
}

void LanguageSwitch::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// Text set elsewhere would keep the old language after a switch.
void LanguageSwitch::render() {
    title_->setText(qs(localizer_.tr(Loc("Language"))));
    setToolTip(qs(localizer_.tr(Loc("The language Fern Bright is shown in"))));
}

} // namespace fb
