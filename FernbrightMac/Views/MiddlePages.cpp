#include "MiddlePages.hpp"

#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/MineRow.hpp"
#include "Field.hpp"
#include "Mark.hpp"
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

QWidget* makeComposerPage(const AppModel& model) {
    return page([&](QVBoxLayout& stack) {
        stack.addWidget(new Mark(44), 0, Qt::AlignLeft);
        stack.addWidget(heading(qs(fb::tr("New Task"))));
        if (auto id = model.combineProject())
            if (auto project = model.project(*id))
                stack.addWidget(new FieldView(qs(fb::tr("Project")), qs(project->name)));
    });
}

} // namespace fb
