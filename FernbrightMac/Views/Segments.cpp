/*
 * Creates a fixed number of equally stretching chips and reports clicks by index. A click only
 * calls picked; the mark moves when the owner calls render with the new choice.
 */
#include "Segments.hpp"

#include "Chip.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>

namespace fb {

Segments::Segments(std::size_t count, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xxs);
    for (std::size_t i = 0; i < count; ++i) {
        auto* segment = new Chip;
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments_.push_back(segment);
        row->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (picked) picked(int(i));
        });
    }
}

void Segments::render(const std::vector<std::string>& titles, int chosen) {
    // Segments without a title go blank and surplus titles are dropped. An index that matches no
    // segment, such as -1, leaves none active. Unchanged chips are not touched.
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto title = i < titles.size() ? qs(titles[i]) : QString();
        if (segments_[i]->text() != title) segments_[i]->setText(title);
        if (segments_[i]->isActive() != (int(i) == chosen)) segments_[i]->setActive(int(i) == chosen);
    }
}

} // namespace fb
