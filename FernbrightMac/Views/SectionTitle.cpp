/*
 * Puts two labels of the same font in a row and afterwards changes only their texts and tint.
 */
#include "SectionTitle.hpp"

#include "ElidedLabel.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>

namespace fb {

SectionTitle::SectionTitle(QMargins margins, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margins);
    row->setSpacing(Space::xs);
    const auto font = Theme::shared().font(TextSize::small, QFont::DemiBold);
    title_ = new ElidedLabel(font);
    count_ = new ElidedLabel(font);
    count_->setKeepsWidth(true);
    row->addWidget(title_);
    row->addWidget(count_);
    // The stretch takes the spare width, so the count stays beside its title instead of drifting
    // away.
    row->addStretch(1);
}

void SectionTitle::render(const QString& title, std::int64_t count, Ink tint) {
    title_->set(title, tint);
    count_->set(QString::number(count), tint);
}

} // namespace fb
