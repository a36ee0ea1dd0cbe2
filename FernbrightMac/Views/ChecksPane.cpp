/*
 * Switches between a message and the details of one check run, and rebuilds only the parts of the
 * details that differ from what they last showed. render() compares the incoming view with the
 * remembered fields, log text and log key. A changed key asks the owner for the log through
 * load(), at once if the pane is visible and otherwise when showEvent() runs.
 */
#include "ChecksPane.hpp"

#include "CodeBlock.hpp"
#include "KitButton.hpp"
#include "LabeledValue.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QVBoxLayout>

namespace fb {

ChecksPane::ChecksPane(bool embedded, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    message_ = new PaneMessage(embedded);
    outer->addWidget(message_);
    details_ = new QWidget;
    stack_ = new QVBoxLayout(details_);
    stack_->setContentsMargins(Space::xl, embedded ? 0 : Space::xl, Space::xl, Space::xl);
    stack_->setSpacing(Space::l);
    fields_ = new QVBoxLayout;
    fields_->setSpacing(Space::xs);
    stack_->addLayout(fields_);
    again_ = new KitButton(KitButton::Style::quiet, {});
    stack_->addWidget(again_, 0, Qt::AlignLeft);
    if (!embedded) stack_->addStretch(1);
    outer->addWidget(details_, embedded ? 0 : 1);
    connect(again_, &QAbstractButton::clicked, this, [this] {
        if (rerun) rerun();
    });
}

void ChecksPane::render(const ChecksPaneView& view) {
    const bool run = view.shows == ChecksPaneView::Shows::run;
    message_->setVisible(!run);
    details_->setVisible(run);
    if (!run) {
        message_->render(view.symbol, view.title, view.description);
        // With no key, showEvent() asks for no log while the message is up, and the next run
        // counts as changed even if it is the same one.
        logKey_.clear();
        return;
    }
    if (view.fields != shownFields_) {
        // takeAt() gives up the layout item but not its widget, so both are deleted here.
        while (auto* item = fields_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& field : view.fields)
            fields_->addWidget(new LabeledValue(qs(field.name), qs(field.value), field.mono));
        shownFields_ = view.fields;
    }
    // The null test builds the first block even for an empty log, which would otherwise equal the
    // initial shownLog_.
    if (!log_ || view.log != shownLog_) {
        delete log_;
        log_ = new CodeBlock(qs(view.log), view.logHeight);
        // Index 1 lies between the fields and the button; the old block left the layout when it
        // was deleted.
        stack_->insertWidget(1, log_);
        shownLog_ = view.log;
    }
    again_->setText(qs(fb::tr("Run Checks Again")));
    again_->setVisible(view.runAgain);
    again_->setEnabled(!view.why);
    setPlainToolTip(again_, qs(view.why.value_or("")));
    if (view.logKey != logKey_) {
        // Stored before load(), so a render() made from within logWanted finds the key unchanged
        // and does not ask again.
        logKey_ = view.logKey;
        if (isVisible()) load();
    }
}

void ChecksPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the run's details come into view, their log is loaded afresh.
    if (!logKey_.empty()) load();
}

void ChecksPane::load() {
    if (logWanted) logWanted();
}

} // namespace fb
