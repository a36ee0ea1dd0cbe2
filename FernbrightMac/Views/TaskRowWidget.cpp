#include "TaskRowWidget.hpp"

#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/DisplayRules.hpp"
#include "Inks.hpp"
#include "RowTick.hpp"
#include "StageTrack.hpp"
#include "TaskMenuView.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace fb {

namespace {

QLabel* symbolLabel(std::string_view name, double size) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::shared().symbolFont(size));
    label->setText(symbolText(name));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* lineOf(QHBoxLayout*& layout, int spacing) {
    auto* line = new QWidget;
    layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return line;
}

} // namespace

TaskRowWidget::TaskRowWidget(AppModel& model, Desktop& desktop, std::function<Date()> now, QWidget* parent)
    : RowFill(false, parent), model_(model), desktop_(desktop), now_(std::move(now)) {
    auto& theme = Theme::shared();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 8, 10, 8);
    stack->setSpacing(5);

    QHBoxLayout* titleLine;
    stack->addWidget(lineOf(titleLine, 6));
    pin_ = symbolLabel("pin.fill", 9);
    title_ = new ElidedLabel(theme.font(13));
    archive_ = symbolLabel("archivebox", 10);
    titleLine->addWidget(pin_);
    titleLine->addWidget(title_, 1);
    titleLine->addWidget(archive_);

    stack->addWidget(lineOf(statusLine_, 8));
    status_ = new ElidedLabel(theme.font(12), Ink::secondary);
    clock_ = new ElidedLabel(theme.font(11, QFont::Normal, true), Ink::secondary);
    clock_->setKeepsWidth(true);
    statusLine_->addWidget(status_, 1);
    statusLine_->addSpacing(4);
    statusLine_->addWidget(clock_);

    QHBoxLayout* originLayout;
    originLine_ = lineOf(originLayout, 6);
    stack->addWidget(originLine_);
    origin_ = new ElidedLabel(theme.font(11), Ink::secondary);
    added_ = new ElidedLabel(theme.font(11), Ink::added);
    removed_ = new ElidedLabel(theme.font(11), Ink::removed);
    added_->setKeepsWidth(true);
    removed_->setKeepsWidth(true);
    originLayout->addWidget(origin_, 1);
    originLayout->addSpacing(4);
    originLayout->addWidget(added_);
    originLayout->addWidget(removed_);

    QHBoxLayout* detailLayout;
    detailLine_ = lineOf(detailLayout, 6);
    stack->addWidget(detailLine_);
    branch_ = new ElidedLabel(theme.font(10.5, QFont::Normal, true), Ink::tertiary, Qt::ElideMiddle);
    facts_ = new ElidedLabel(theme.font(10.5, QFont::Normal, true), Ink::tertiary);
    facts_->setKeepsWidth(true);
    detailLayout->addWidget(branch_, 1);
    detailLayout->addSpacing(4);
    detailLayout->addWidget(facts_);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    onClick = [this] { model_.select(task_.id); };
    connect(&rowTick(), &QTimer::timeout, this, [this] { tick(); });
}

void TaskRowWidget::present(const TaskRecord& task, const TaskRowView& view) {
    if (view_ && *view_ == view && task_ == task) return;
    const bool trackMoved =
        !view_ || stage(task_) != stage(task) || tone(task_) != tone(task) || isLive(task_) != isLive(task);
    task_ = task;
    view_ = view;
    setSelected(view.selected);
    pin_->setVisible(view.pinned);
    archive_->setVisible(view.archived);
    auto font = title_->font();
    if (font.weight() != (view.bold ? QFont::DemiBold : QFont::Normal)) {
        font.setWeight(view.bold ? QFont::DemiBold : QFont::Normal);
        title_->setFont(font);
    }
    if (trackMoved) {
        delete fern_;
        fern_ = new MiniFern(task);
        statusLine_->insertWidget(0, fern_, 0, Qt::AlignVCenter);
    }
    originLine_->setVisible(view.origin.has_value());
    detailLine_->setVisible(view.details.has_value());
    if (view.details) {
        facts_->setText(qs(view.details->facts));
        facts_->setToolTip(qs(fb::tr("Attempt, turns, and tokens reported by the agent")));
    }
    if (view.origin) {
        added_->setVisible(view.origin->changes.has_value());
        removed_->setVisible(view.origin->changes.has_value());
        if (auto changes = view.origin->changes) {
            added_->setText("+" + QString::number(changes->first));
            removed_->setText(QStringLiteral("\u2212") + QString::number(changes->second));
        }
    }
    retranslate();
    tick();
}

void TaskRowWidget::retranslate() {
    if (!view_) return;
    auto& localizer = Localizer::shared();
    title_->setText(qs(shownTitle(task_, localizer)));
    status_->set(qs(view_->status.resolve(localizer)), view_->statusInk);
    if (view_->origin) {
        QString text;
        if (view_->origin->project) text = qs(*view_->origin->project) + QStringLiteral(" · ");
        origin_->setText(text + qs(view_->origin->agent.resolve(localizer)));
    }
    if (view_->details) branch_->setText(qs(view_->details->branch.resolve(localizer)));
    setAccessibleName(qs(accessibilityLabel(task_, localizer)));
}

void TaskRowWidget::tick() {
    if (view_) clock_->setText(qs(rowClock(task_, now_())));
}

QString TaskRowWidget::clockText() const {
    return clock_->text();
}

void TaskRowWidget::fillMenu(QMenu& menu) {
    fillTaskMenu(menu, model_, task_, desktop_);
}

void TaskRowWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    fillMenu(menu);
    menu.exec(event->globalPos());
}

void TaskRowWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        tick();
    }
    RowFill::changeEvent(event);
}

} // namespace fb
