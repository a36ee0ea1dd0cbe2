/*
 * The picker is a row of chips, one for each `ViewMode`. A click only reports the mode through
 * `picked`; the active chip changes when `render` is called with the chosen mode.
 */
#include "ModePicker.hpp"

#include "Chip.hpp"
#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>

namespace fb {

ModePicker::ModePicker(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xxs);
    for (auto mode : allCases<ViewMode>()) {
        auto* segment = new Chip;
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The slot is the mode's numeric value, and `retranslate` names slots 0, 1 and 2 directly,
        // so its texts must keep the order of the enum.
        segments_[std::size_t(mode)] = segment;
        row->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, mode] {
            // `picked` may be unset, and a click then does nothing.
            if (picked) picked(mode);
        });
    }
    retranslate();
}

void ModePicker::render(ViewMode chosen) {
    for (auto mode : allCases<ViewMode>())
        segments_[std::size_t(mode)]->setActive(mode == chosen);
}

void ModePicker::retranslate() {
    segments_[0]->setText(qs(fb::tr("Simple")));
    segments_[1]->setText(qs(fb::tr("Pro")));
    segments_[2]->setText(qs(fb::tr("Expert")));
    setAccessibleName(qs(fb::tr("Interface")));
    setToolTip(qs(
        fb::tr("Simple shows only what needs you. Pro shows every step. Expert shows everything at once.")));
    // The width depends on the language, so it is set together with the texts, and the expanding
    // chips share it.
    setFixedWidth(int(modePickerWidth(Localizer::shared().language())));
}

void ModePicker::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

} // namespace fb
