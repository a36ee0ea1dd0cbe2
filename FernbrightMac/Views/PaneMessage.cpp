/*
 * Shows either a centred symbol, title and description or the description alone, as the
 * constructor's `sentence` decides for the widget's whole life. In the sentence form `symbol_` and
 * `title_` stay null, so render() ignores those two texts and title() returns an empty string.
 */
#include "PaneMessage.hpp"

#include "InkLabel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace fb {

namespace {

QColor secondary() {
    return Theme::shared().secondaryText();
}

} // namespace

PaneMessage::PaneMessage(bool sentence, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    description_ = new InkLabel({}, secondary);
    description_->setWordWrap(true);
    if (sentence) {
        stack->setContentsMargins(Space::xl, 0, Space::xl, Space::xl);
        description_->setFont(Theme::shared().font(TextSize::label));
        stack->addWidget(description_);
        return;
    }
    stack->setContentsMargins(Space::xxxl, Space::xxxl, Space::xxxl, Space::xxxl);
    stack->setSpacing(Space::s);
    symbol_ = new InkLabel({}, secondary);
    symbol_->setFont(Theme::shared().symbolFont(36));
    title_ = plainLabel({}, 15, QFont::DemiBold);
    description_->setFont(Theme::shared().font(TextSize::label));
    // The cast gives the list one element type, as `description_` is an InkLabel pointer and the
    // other two are QLabel pointers.
    for (auto* label : {symbol_, title_, static_cast<QLabel*>(description_)}) {
        label->setAlignment(Qt::AlignHCenter);
        stack->addWidget(label);
    }
    // Equal stretches before the first label and after the last keep the three in the middle of
    // the height.
    stack->insertStretch(0, 1);
    stack->addStretch(1);
}

void PaneMessage::render(const std::string& symbol, const std::string& title,
                         const std::string& description) {
    if (symbol_) symbol_->setText(symbolText(symbol));
    if (title_) title_->setText(qs(title));
    description_->setText(qs(description));
}

QString PaneMessage::title() const {
    return title_ ? title_->text() : QString();
}

QString PaneMessage::description() const {
    return description_->text();
}

} // namespace fb
