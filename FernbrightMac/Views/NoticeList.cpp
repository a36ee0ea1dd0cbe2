/*
 * Shows notices as rows, each with a symbol, a message and an optional button. NoticeList::render
 * gets a NoticeRow for the notice's id from the keyed rows and passes it the notice, which the row
 * keeps in `shown_`. The symbol's colour and the button's click read `shown_` when they run, so
 * the callbacks set up once in the constructor serve whatever notice the row shows last.
 */
#include "NoticeList.hpp"

#include "InkLabel.hpp"
#include "LinkButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "WrappingLabel.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>

namespace fb {

NoticeRow::NoticeRow(std::function<void(const ComposerAction&)> choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    symbol_ = new InkLabel({}, [this] {
        return shown_ && shown_->tint == Tone::warn ? Theme::shared().color(Palette::warn)
                                                    : Theme::shared().secondaryText();
    });
    symbol_->setFont(Theme::shared().symbolFont(TextSize::small));
    message_ = new WrappingLabel([] { return Theme::shared().secondaryText(); });
    message_->setFont(Theme::shared().font(TextSize::label));
    button_ = new LinkButton;
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A click leaves the focus where the user was typing; Tab still reaches the button.
    button_->setFocusPolicy(Qt::TabFocus);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (shown_ && shown_->button) choose_(shown_->button->action);
    });
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(message_, 0, Qt::AlignTop);
    row->addWidget(button_, 0, Qt::AlignTop);
    row->addStretch(1);
}

void NoticeRow::render(const ComposerNotice& notice) {
    // An equal notice touches no widget. A fresh row has an empty `shown_`, which equals no
    // notice, so its first render goes through.
    if (shown_ == notice) return;
    shown_ = notice;
    symbol_->setText(symbolText(notice.tint == Tone::warn ? "exclamationmark.triangle" : "info.circle"));
    message_->setText(qs(notice.message));
    button_->setVisible(notice.button.has_value());
    if (notice.button) {
        button_->setText(qs(notice.button->text));
        button_->setEnabled(!notice.button->why);
        // `why` both disables the button and becomes its tooltip; without it the empty text
        // replaces the previous notice's reason.
        setPlainToolTip(button_, qs(notice.button->why.value_or("")));
    }
    button_->updateGeometry();
    symbol_->update();
}

NoticeList::NoticeList(std::function<void(const ComposerAction&)> choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)), stack_(new QVBoxLayout(this)), rows_(*stack_) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(Space::s);
}

void NoticeList::render(const std::vector<ComposerNotice>& notices) {
    {
        // The block ends the pass before the list sets its own visibility, which hides the widget
        // when there are no notices.
        auto pass = rows_.pass();
        for (const auto& notice : notices)
            pass.row<NoticeRow>(notice.id, [this] { return new NoticeRow(choose_); }).render(notice);
    }
    setVisible(!notices.empty());
}

} // namespace fb
