/*
 * Shows a group's title, status and branch in a reading column. The constructor builds the labels
 * empty, and render() fills them by looking the group up by id, first directly and later when the
 * model's groups or the language change. No copy of the group is kept.
 */
#include "MiddlePages.hpp"

#include "FernbrightMac/Core/DisplayRules.hpp"
#include "Field.hpp"
#include "Follow.hpp"
#include "ReadingColumn.hpp"
#include "Text.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace fb {

namespace {

/// The page's stack in the reading column of `page`.
QVBoxLayout* column(QWidget* page) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 28, 0, 28);
    stack->setSpacing(16);
    auto* layout = new ReadingColumn(page);
    layout->addWidget(content);
    return stack;
}

QLabel* headingLabel() {
    auto* label = plainLabel({}, 20, QFont::DemiBold);
    label->setWordWrap(true);
    return label;
}

/// Shows the field with this name and value, or hides it without a value.
void showField(FieldView* field, const char* name, const std::string& value) {
    // The old value stays in the hidden field; it is replaced before the field shows again with a
    // new one.
    field->setVisible(!value.empty());
    if (!value.empty()) field->present(qs(fb::tr(name)), qs(value));
}

bool isLanguageChange(QEvent* event) {
    return event->type() == QEvent::LanguageChange;
}

} // namespace

GroupPage::GroupPage(AppModel& model, const UUID& group, QWidget* parent)
    : QWidget(parent), model_(model), group_(group) {
    auto* stack = column(this);
    heading_ = headingLabel();
    status_ = plainLabel({}, 13);
    status_->setForegroundRole(QPalette::PlaceholderText);
    branch_ = new FieldView({}, {}, true);
    stack->addWidget(heading_);
    stack->addWidget(status_);
    stack->addWidget(branch_);
    stack->addStretch(1);
    observing_ = followModel(model_, this, {AppModel::pGroups}, [this] { render(); });
    render();
}

void GroupPage::render() {
    auto found = model_.groups->find(group_);
    // A group that has left the model leaves the page with the texts it last showed.
    if (found == model_.groups->end()) return;
    const auto& group = found->second;
    heading_->setText(qs(group.title));
    status_->setText(qs(trText(group.statusLabel())));
    showField(branch_, "Branch", group.branch);
}

void GroupPage::changeEvent(QEvent* event) {
    // The status and the field's name are translated while rendering, so a new language needs a
    // full render.
    if (isLanguageChange(event)) render();
    QWidget::changeEvent(event);
}

} // namespace fb
