/*
 * Draws a task's header from a view model and turns its buttons into commands. render() keeps a
 * copy of the view in shown_, and the click handlers read the command from that copy at the moment
 * of the click, so no handler is connected again when the view changes. Commands leave through
 * onCommand and the menu gets its entries from onMenu, so the owner sets both callbacks.
 */
#include "TaskHeaderWidget.hpp"

#include "FillMenu.hpp"
#include "KitButton.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>

namespace fb {

TaskHeaderWidget::TaskHeaderWidget(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::l);
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    title_ = new StyledText;
    // A long title ends in an ellipsis rather than push the card below it out of a narrow column.
    title_->setMaxLines(2);
    status_ = new StyledText;
    status_->setMaxLines(2);
    switchBack_ = new StyledText;
    switchBack_->setSelectable(false);
    switchBack_->setCursor(Qt::PointingHandCursor);
    switchBack_->onClick = [this] {
        if (shown_) send(shown_->switchBack);
    };
    column->addWidget(title_);
    column->addWidget(status_);
    column->addWidget(switchBack_, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    stop_ = new KitButton(KitButton::Style::quiet, {});
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (shown_) send(shown_->stop);
    });
    more_ = new KitButton(KitButton::Style::quiet, {}, "ellipsis");
    more_->setSquare(true);
    connect(more_, &QAbstractButton::clicked, this, [this] { showMenu(); });
    row->addWidget(stop_, 0, Qt::AlignTop);
    row->addWidget(more_, 0, Qt::AlignTop);
    stopKey_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    // The key goes through click(), which does nothing on a disabled button, so key and mouse
    // share one path to send().
    connect(stopKey_, &QShortcut::activated, stop_, &QAbstractButton::click);
}

void TaskHeaderWidget::render(const TaskHeaderView& view) {
    // shown_ is empty until the first render, and an empty optional equals no view, so the first
    // one always gets through.
    if (view == shown_) return;
    const auto& theme = Theme::shared();
    title_->setPlain(qs(view.title), theme.font(TextSize::pageTitle, QFont::DemiBold), Ink::primary);
    setPlainToolTip(title_, qs(view.title));
    const auto status = qs(view.status);
    std::vector<StyledRun> runs{{view.status, true}, {"  \u00B7  " + view.meta}};
    status_->setRuns(runs, TextSize::body, Ink::secondary);
    // The range is measured on the QString, not on the UTF-8 bytes of view.status: "Läuft" counts
    // 5 here but 6 in bytes.
    status_->setInkRanges({{0, int(status.size()), view.statusInk}});
    switchBack_->setVisible(view.switchBack.has_value());
    if (view.switchBack) {
        switchBack_->setPlain(qs(view.switchBack->title), theme.font(TextSize::body), Ink::accent);
        setPlainToolTip(switchBack_, qs(view.switchBack->tooltip));
    }
    stop_->setVisible(view.buttons && view.stop);
    // Needed besides hiding the button: without a stop in the view, stop_ keeps the enabled state
    // of an earlier render, and click() works on a hidden button too.
    stopKey_->setEnabled(view.buttons && view.stop && view.stop->enabled);
    if (view.stop) {
        stop_->setEnabled(view.stop->enabled);
        stop_->setText(qs(view.stop->title));
        setPlainToolTip(stop_, qs(view.stop->tooltip));
        stop_->updateGeometry();
    }
    more_->setVisible(view.buttons && view.moreActions);
    if (view.moreActions) more_->setAccessibleName(qs(*view.moreActions));
    // The title's lines follow the room the buttons leave it: the layouts above measure the header again.
    if (!shown_ || shown_->buttons != view.buttons) updateGeometry();
    // Stored last, because the check above still compares the old buttons flag with the new one.
    shown_ = view;
}

// Does nothing when the shown view lacks this button or no onCommand is set.
void TaskHeaderWidget::send(const std::optional<HeaderButton>& button) {
    if (button && onCommand) onCommand(button->op);
}

void TaskHeaderWidget::showMenu() {
    // Built afresh for each opening and destroyed on return; exec() blocks until the menu closes,
    // so its actions live long enough to be triggered.
    QMenu menu(this);
    if (onMenu) onMenu(menu);
    if (menu.isEmpty()) return;
    menu.exec(more_->mapToGlobal(QPoint(0, more_->height())));
}

} // namespace fb
