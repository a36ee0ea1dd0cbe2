/*
 * Adds a task's symbols, stage bar, origin line and detail line to the generic list row. The work
 * is split by language: render() stores the view and sets visibility, counts and facts, while
 * retranslate() sets the title and the texts resolved through the localizer, reading them from the
 * stored view. The two optional lines are hidden as a whole when their part of the view is absent.
 */
#include "TaskRowWidget.hpp"

#include "ElidedLabel.hpp"
#include "StageTrack.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace fb {

TaskRowWidget::TaskRowWidget(std::function<Date()> now, QWidget* parent) : ListRow(std::move(now), parent) {
    auto& theme = Theme::shared();
    pin_ = symbol("pin.fill", 9);
    archive_ = symbol("archivebox", 10);
    // The pin goes in front of what the base row already put on the title line, the archive symbol
    // after it.
    titleLine_->insertWidget(0, pin_);
    titleLine_->addWidget(archive_);
    fern_ = new MiniFern;
    statusLine_->insertWidget(0, fern_, 0, Qt::AlignVCenter);

    QHBoxLayout* originLayout;
    // line() also hands back the new line's layout through its first argument, so originLayout is
    // set only after this call.
    originLine_ = line(originLayout, Space::xs);
    stack_->addWidget(originLine_);
    origin_ = new ElidedLabel(theme.font(TextSize::small), Ink::secondary);
    added_ = new ElidedLabel(theme.font(TextSize::small), Ink::added);
    removed_ = new ElidedLabel(theme.font(TextSize::small), Ink::removed);
    leftOut_ = new ElidedLabel(theme.font(TextSize::small), Ink::secondary);
    added_->setKeepsWidth(true);
    removed_->setKeepsWidth(true);
    leftOut_->setKeepsWidth(true);
    // The origin takes the stretch, so spare width goes to it and the figures sit at the right
    // end.
    originLayout->addWidget(origin_, 1);
    originLayout->addSpacing(Space::xxs);
    originLayout->addWidget(added_);
    originLayout->addWidget(removed_);
    originLayout->addWidget(leftOut_);

    QHBoxLayout* detailLayout;
    detailLine_ = line(detailLayout, Space::xs);
    stack_->addWidget(detailLine_);
    // Cut in the middle, so a long branch name keeps both its start and its end.
    branch_ = new ElidedLabel(theme.font(10.5, QFont::Normal, true), Ink::tertiary, Qt::ElideMiddle);
    facts_ = new ElidedLabel(theme.font(10.5, QFont::Normal, true), Ink::tertiary);
    facts_->setKeepsWidth(true);
    detailLayout->addWidget(branch_, 1);
    detailLayout->addSpacing(Space::xxs);
    detailLayout->addWidget(facts_);
}

void TaskRowWidget::render(const TaskRowView& view) {
    if (view_ == view) return;
    // Stored before anything else, since retranslate() dereferences view_ without a check and must
    // not run while it is empty.
    view_ = view;
    pin_->setVisible(view.pinned);
    archive_->setVisible(view.archived);
    fern_->set(view.stage, view.tone);
    originLine_->setVisible(view.origin.has_value());
    detailLine_->setVisible(view.details.has_value());
    if (view.details) {
        facts_->setText(qs(view.details->facts));
        facts_->setToolTip(qs(fb::tr("Attempt, turns, and tokens reported by the agent")));
    }
    if (view.origin) {
        // The two counts appear or vanish together. Changes of 12 and 3 show as "+12" and "−3",
        // with a true minus sign rather than a hyphen.
        added_->setVisible(view.origin->changes.has_value());
        removed_->setVisible(view.origin->changes.has_value());
        if (auto changes = view.origin->changes) {
            added_->setText("+" + QString::number(changes->first));
            removed_->setText(QStringLiteral("\u2212") + QString::number(changes->second));
        }
        leftOut_->setVisible(view.origin->leftOut.has_value());
    }
    showView(view.selected, view.bold, view.clock);
}

void TaskRowWidget::retranslate() {
    auto& localizer = Localizer::shared();
    title_->setText(qs(view_->title));
    QStringList shorter;
    for (const auto& form : view_->shorterStatus)
        shorter.append(qs(form.resolve(localizer)));
    status_->setShorter(shorter);
    status_->set(qs(view_->status.resolve(localizer)), view_->statusInk);
    if (view_->origin) {
        QString text;
        // With a project "site" and an agent "Helper" the line reads "site · Helper"; without a
        // project it is the agent alone.
        if (view_->origin->project) text = qs(*view_->origin->project) + QStringLiteral(" · ");
        origin_->setText(text + qs(view_->origin->agent.resolve(localizer)));
        if (view_->origin->leftOut) leftOut_->setText(qs(view_->origin->leftOut->resolve(localizer)));
    }
    if (view_->details) branch_->setText(qs(view_->details->branch.resolve(localizer)));
    // Composed from the whole view in the current language, so it has to be set again along with
    // the visible texts.
    setAccessibleName(qs(accessibilityLabel(*view_, localizer)));
}

} // namespace fb
