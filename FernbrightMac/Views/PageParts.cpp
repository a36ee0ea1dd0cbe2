/*
 * Builds labels and a link button for pages, and places labels in a vertical stack. The labels are
 * plain text, so markup in a message shows as typed.
 */
#include "PageParts.hpp"

#include "InkLabel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fb {

QLabel* centredLabel(double size, QFont::Weight weight, int maxWidth, std::function<QColor()> ink) {
    auto* label = ink ? new InkLabel({}, std::move(ink)) : new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::shared().font(size, weight));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setMaximumWidth(maxWidth > 0 ? maxWidth : 720);
    return label;
}

void addCentred(QVBoxLayout* stack, QLabel* label) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The stretch of 100 against 1 and 1 lets the label grow to its maximum width first. A label
    // of at most 440 in a row 720 wide gets 440, with 140 left on each side.
    row->addWidget(label, 100);
    row->addStretch(1);
    stack->addLayout(row);
}

QPushButton* pageLink() {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setFont(Theme::shared().font(TextSize::label));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; color: palette(link); } QPushButton:focus { "
                          "text-decoration: underline; }");
    return button;
}

} // namespace fb
