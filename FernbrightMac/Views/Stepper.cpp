/*
 * Shows a limit's title beside minus and plus buttons; a click only reports a direction through
 * stepped, and what is shown changes when render() is called with a new row.
 */
#include "Stepper.hpp"

#include "KitButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace fb {

Stepper::Stepper(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    title_ = plainLabel({}, 13);
    down_ = new KitButton(KitButton::Style::quiet, {}, "minus");
    up_ = new KitButton(KitButton::Style::quiet, {}, "plus");
    down_->setSquare(true);
    up_->setSquare(true);
    row->addWidget(title_, 1);
    row->addWidget(down_);
    row->addWidget(up_);
    connect(down_, &QAbstractButton::clicked, this, [this] {
        if (stepped) stepped(-1);
    });
    connect(up_, &QAbstractButton::clicked, this, [this] {
        if (stepped) stepped(+1);
    });
}

void Stepper::render(const LimitRow& row) {
    const auto title = qs(row.title);
    if (title_->text() != title) title_->setText(title);
    setAccessibleName(title);
    // At a bound the matching button is off: a value of 1 in a range of 1 to 5 can only be raised.
    down_->setEnabled(row.value > row.minimum);
    up_->setEnabled(row.value < row.maximum);
}

} // namespace fb
