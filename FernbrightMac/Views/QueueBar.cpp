/*
 * Builds the filter field and the wrapping chips once, then redraws them from the last
 * QueueBarView it was given. The constructor wires each control to a callback in actions_, and a
 * callback that is not set is skipped. Clicks change nothing in view_: they only ask through the
 * callbacks, and the bar shows a new state when render brings one. Texts are set in retranslate,
 * which runs after each changed view and on every language change, so it must cope with having no
 * view yet.
 */
#include "QueueBar.hpp"

#include "Chip.hpp"
#include "Flow.hpp"
#include "Panel.hpp"
#include "SymbolButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace fb {

namespace {

/// A row on the raised colour with a line border, radius 7.
class RaisedBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto& theme = Theme::shared();
        paintPanel(painter, rect(), 7, theme.color(Palette::raise), theme.color(Palette::line));
    }
};

} // namespace

QueueBar::QueueBar(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
    auto& theme = Theme::shared();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::m, 0, Space::m, Space::xs);
    stack->setSpacing(Space::s);

    // The line edit has no frame, focus ring or background of its own, so that the raised box
    // around it and the magnifying glass looks like a single field.
    auto* field = new RaisedBox;
    field->setFixedHeight(28);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(Space::m, 0, Space::m, 0);
    fieldRow->setSpacing(Space::xs);
    auto* glass = new QLabel(symbolText("magnifyingglass"));
    glass->setFont(theme.symbolFont(TextSize::small));
    glass->setForegroundRole(QPalette::PlaceholderText);
    filter_ = new QLineEdit;
    filter_->setFrame(false);
    filter_->setFont(theme.font(TextSize::label));
    filter_->setAttribute(Qt::WA_MacShowFocusRect, false);
    filter_->setStyleSheet("QLineEdit { background: transparent; }");
    clear_ = new SymbolButton("xmark.circle.fill", 11);
    clear_->hide();
    fieldRow->addWidget(glass);
    fieldRow->addWidget(filter_, 1);
    fieldRow->addWidget(clear_);
    stack->addWidget(field);
    // textChanged also fires when code sets the text, so the clear button and the query stay in
    // step with the field whoever edits it.
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        if (actions_.queryChanged) actions_.queryChanged(text.toStdString());
    });
    // Clearing goes through textChanged as well: that hides this button and reports the empty
    // query, so no further call is needed here.
    connect(clear_, &QAbstractButton::clicked, filter_, &QLineEdit::clear);

    auto* chips = new QWidget;
    auto* flow = new Flow(Space::xs, chips);
    pause_ = new Chip({}, "pause.fill");
    stopAll_ = new Chip({}, "stop.fill");
    stepper_ = new RaisedBox;
    stepper_->setFixedHeight(26);
    auto* stepRow = new QHBoxLayout(stepper_);
    stepRow->setContentsMargins(0, 0, 0, 0);
    stepRow->setSpacing(0);
    fewer_ = new SymbolButton("minus", 11);
    fewer_->setFrame(26);
    more_ = new SymbolButton("plus", 11);
    more_->setFrame(26);
    limit_ = new QLabel;
    limit_->setTextFormat(Qt::PlainText);
    limit_->setFont(theme.font(TextSize::label, QFont::Normal, true));
    stepRow->addWidget(fewer_);
    stepRow->addWidget(limit_);
    stepRow->addWidget(more_);
    archived_ = new Chip({}, "archivebox");
    combine_ = new Chip({}, "arrow.triangle.merge");
    // The casts give the list one element type, since Chip and QWidget pointers cannot be deduced
    // together. The flow receives the items in this order.
    for (QWidget* item : {static_cast<QWidget*>(pause_), static_cast<QWidget*>(stopAll_), stepper_,
                          static_cast<QWidget*>(archived_), static_cast<QWidget*>(combine_)})
        flow->addWidget(item);
    stack->addWidget(chips);

    // The inner lambda refers to the std::function inside actions_, not to a copy, so pass only
    // members of actions_: a temporary would be gone by the time of the click.
    auto clicks = [this](QAbstractButton* button, const std::function<void()>& action) {
        connect(button, &QAbstractButton::clicked, this, [&action] {
            if (action) action();
        });
    };
    clicks(pause_, actions_.toggleQueue);
    clicks(stopAll_, actions_.stopAll);
    clicks(archived_, actions_.toggleArchived);
    clicks(combine_, actions_.combine);
    // The stepper counts from the limit it shows.
    auto steps = [this](QAbstractButton* button, std::int64_t by) {
        // The step is added to the limit in view_ at the time of the click. With 3 shown, minus
        // asks for 2 and plus for 4; a second plus before the next render asks for 4 again. Range
        // checks are left to canLower and canRaise, which disable the buttons.
        connect(button, &QAbstractButton::clicked, this, [this, by] {
            if (view_ && actions_.setLimit) actions_.setLimit(view_->limit + by);
        });
    };
    steps(fewer_, -1);
    steps(more_, 1);
}

void QueueBar::render(const QueueBarView& view) {
    // Before the first render view_ is empty and so differs from any view; later an equal view
    // costs nothing.
    if (view_ == view) return;
    view_ = view;
    pause_->setActive(view.paused);
    pause_->setSymbol(view.pauseSymbol);
    pause_->setEnabled(view.canPause);
    stopAll_->setEnabled(view.canStopAll);
    fewer_->setEnabled(view.canLower);
    more_->setEnabled(view.canRaise);
    archived_->setActive(view.showArchived);
    combine_->setEnabled(view.canCombine);
    retranslate();
}

void QueueBar::retranslate() {
    filter_->setPlaceholderText(qs(fb::tr("Filter by title or branch")));
    clear_->setAccessibleName(qs(fb::tr("Clear filter")));
    stopAll_->setText(qs(fb::tr("Stop All")));
    archived_->setText(qs(fb::tr("Archived")));
    combine_->setText(qs(fb::tr("Combine")));
    stepper_->setToolTip(qs(fb::tr("How many agents work at the same time")));
    fewer_->setAccessibleName(qs(fb::tr("Fewer agents at once")));
    more_->setAccessibleName(qs(fb::tr("More agents at once")));
    // A language change can arrive before the first render; the fixed texts above are then set and
    // the rest waits for a view.
    if (!view_) return;
    pause_->setText(qs(fb::tr(view_->pauseTitle)));
    limit_->setText(qs(fb::tr(Loc("%@ at once", view_->limit))));
    // While the service does not answer, the controls that need it say why they are off.
    const auto why = view_->why ? qs(fb::tr(*view_->why)) : QString();
    for (QWidget* needs :
         {static_cast<QWidget*>(pause_), static_cast<QWidget*>(stopAll_), static_cast<QWidget*>(combine_)})
        setPlainToolTip(needs, why);
    // The stepper has a tooltip of its own, set above, so the reason replaces it only when there
    // is one. The other three get an empty tooltip instead.
    if (!why.isEmpty()) stepper_->setToolTip(why);
    // New texts may need other widths, so the layout is told to ask the chips for their sizes
    // again.
    for (auto* chip : {pause_, stopAll_, archived_, combine_})
        chip->updateGeometry();
}

void QueueBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

} // namespace fb
