#include "MiddlePages.hpp"

#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/MineRow.hpp"
#include "Field.hpp"
#include "MineRowWidget.hpp"
#include "ReadingColumn.hpp"
#include "StageTrack.hpp"
#include "Text.hpp"

#include <QVBoxLayout>

namespace fb {

namespace {

QWidget* page(const std::function<void(QVBoxLayout&)>& fill) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 28, 0, 28);
    stack->setSpacing(16);
    fill(*stack);
    stack->addStretch(1);
    return onColumn(content);
}

QLabel* heading(const QString& text) {
    auto* label = plainLabel(text, 20, QFont::DemiBold);
    label->setWordWrap(true);
    return label;
}

} // namespace

QWidget* makeTaskPage(const TaskRecord& task) {
    return page([&](QVBoxLayout& stack) {
        stack.addWidget(heading(qs(shownTitle(task))));
        stack.addWidget(new FernTrack(task));
        if (!task.branch.empty()) stack.addWidget(new FieldView(qs(fb::tr("Branch")), qs(task.branch), true));
        stack.addWidget(new FieldView(qs(fb::tr("Agent")), qs(label(task.agent))));
    });
}

QWidget* makeGroupPage(const MineGroup& group) {
    return page([&](QVBoxLayout& stack) {
        stack.addWidget(heading(qs(group.title)));
        auto* status = plainLabel(qs(trText(group.statusLabel())), 13);
        status->setForegroundRole(QPalette::PlaceholderText);
        stack.addWidget(status);
        if (!group.branch.empty())
            stack.addWidget(new FieldView(qs(fb::tr("Branch")), qs(group.branch), true));
    });
}

QWidget* makeInspectorPage(const AppModel& model, const TaskRecord& task) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 20, 16, 16);
    stack->setSpacing(12);
    stack->addWidget(plainLabel(qs(fb::tr("Changes")), 13, QFont::DemiBold));
    if (task.result && !task.result->isEmpty())
        stack->addWidget(
            plainLabel(QString("+%1 \u2212%2").arg(task.result->additions).arg(task.result->deletions), 12));
    if (!task.worktree.empty())
        stack->addWidget(new FieldView(qs(fb::tr("Worktree")), qs(task.worktree), true));
    if (auto project = model.project(task.projectID))
        stack->addWidget(new FieldView(qs(fb::tr("Project")), qs(project->name)));
    stack->addStretch(1);
    return content;
}

} // namespace fb
