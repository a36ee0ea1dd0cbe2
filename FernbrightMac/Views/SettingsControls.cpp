#include "SettingsControls.hpp"

#include "Buttons.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QWheelEvent>

namespace fb {

SettingsField::SettingsField(bool monospaced, QWidget* parent) : QLineEdit(parent) {
    setFont(Theme::shared().font(monospaced ? 12 : 13, QFont::Normal, monospaced));
    setMinimumWidth(160);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (edited) edited(text.toStdString());
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (submitted) submitted();
        setText(qs(text_));
    });
}

void SettingsField::present(const TextRow& row, bool force) {
    setPlaceholderText(qs(row.prompt));
    setAccessibleName(qs(row.title));
    text_ = row.text;
    if ((force || !hasFocus()) && text() != qs(row.text)) setText(qs(row.text));
}

void SettingsField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (text() != qs(text_)) setText(qs(text_));
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFont(Theme::shared().font(13));
    // A wheel passing over the pane neither focuses the picker nor picks.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (picked) picked(index);
    });
}

void ChoiceBox::present(const std::vector<std::string>& titles, int chosen) {
    if (titles != titles_) {
        titles_ = titles;
        clear();
        for (const auto& title : titles)
            addItem(qs(title));
    }
    if (currentIndex() != chosen) setCurrentIndex(chosen);
}

void ChoiceBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) return event->ignore();
    QComboBox::wheelEvent(event);
}

Segments::Segments(std::size_t count, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (std::size_t i = 0; i < count; ++i) {
        auto* segment = new KitButton(KitButton::Style::chip, {});
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments_.push_back(segment);
        row->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (picked) picked(int(i));
        });
    }
}

void Segments::present(const std::vector<std::string>& titles, int chosen) {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto title = i < titles.size() ? qs(titles[i]) : QString();
        if (segments_[i]->text() != title) segments_[i]->setText(title);
        if (segments_[i]->isActive() != (int(i) == chosen)) segments_[i]->setActive(int(i) == chosen);
    }
}

Stepper::Stepper(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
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

void Stepper::present(const LimitRow& row) {
    const auto title = qs(row.title);
    if (title_->text() != title) title_->setText(title);
    setAccessibleName(title);
    down_->setEnabled(row.value > row.minimum);
    up_->setEnabled(row.value < row.maximum);
}

} // namespace fb
