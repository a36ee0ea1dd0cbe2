/*
 * Lists the tasks that match the text typed into a search field and jumps to one of them. Typing
 * and changes to the observed model properties both lead to the same render, which matches again,
 * updates the rows by task id and fits the dialog's height to them. Return and clicks both go
 * through `jumpTo`, and closing by rejection clears the model's palette flag.
 */
#include "JumpPalette.hpp"

#include "FernbrightMac/Core/JumpSearch.hpp"
#include "Follow.hpp"
#include "Hairline.hpp"
#include "TaskLineRow.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace fb {

namespace {

constexpr int maxListHeight = 320;

} // namespace

JumpPalette::JumpPalette(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    // The dialog deletes itself once closed, so whoever opens it must not keep a plain pointer
    // past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    field_ = new QLineEdit;
    field_->setFrame(false);
    field_->setFont(Theme::shared().font(15));
    field_->setTextMargins(14, 14, 14, 14);
    field_->setStyleSheet("QLineEdit { background: transparent; }");
    field_->setPlaceholderText(qs(fb::tr("Jump to a task…")));
    stack->addWidget(field_);
    stack->addWidget(new Hairline);
    auto* scroll = list_ = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(Space::xs, Space::xs, Space::xs, Space::xs);
    list->setSpacing(2);
    none_ = plainLabel(qs(fb::tr("No task matches.")), 12);
    none_->setForegroundRole(QPalette::PlaceholderText);
    none_->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    list->addWidget(none_);
    list->addStretch(1);
    rows_ = std::make_unique<KeyedRows>(*list);
    scroll->setWidget(content);
    stack->addWidget(scroll);

    connect(field_, &QLineEdit::textChanged, this, [this] { render(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        // Matched afresh from the current text instead of read from the rows; without a match,
        // `jumpTo` gets an empty optional.
        auto found = jumpMatches(model_, field_->text().toStdString());
        jumpTo(model_, found.empty() ? std::nullopt : std::optional(found.front()));
    });
    observing_ = followModel(model_, this, {AppModel::pTasks, AppModel::pProjects, AppModel::pShowArchived},
                             [this] { render(); });
    render();
}

std::vector<UUID> JumpPalette::shown() const {
    std::vector<UUID> ids;
    for (const auto& key : rows_->keys())
        ids.push_back(static_cast<TaskLineRow*>(rows_->find(key))->line()->id);
    return ids;
}

void JumpPalette::render() {
    const auto matches = jumpMatches(model_, field_->text().toStdString());
    {
        // The pass ends with this block, before the list is measured below.
        auto pass = rows_->pass();
        for (const auto& task : matches)
            pass.row<TaskLineRow>(task.id.string(),
                                  [this] {
                                      auto* row = new TaskLineRow(32, 12, 0);
                                      row->onClick = [this, row] {
                                          // The row outlives single renders, so the task is looked
                                          // up by id at the click; one that has since gone does
                                          // nothing.
                                          if (auto found = model_.tasks->find(row->line()->id);
                                              found != model_.tasks->end())
                                              jumpTo(model_, found->second);
                                      };
                                      return row;
                                  })
                .render(taskLine(task));
    }
    none_->setVisible(matches.empty());
    // The list is as tall as its rows, up to its limit; the palette's height follows it.
    list_->setFixedHeight(std::min(list_->widget()->sizeHint().height(), maxListHeight));
    // Rows 200 high give a list of 200, rows 500 high stop at 320 and scroll.
    adjustSize();
}

void JumpPalette::reject() {
    // Escape arrives here too, so the flag does not stay set after the palette has closed.
    model_.palette.set(false);
    QDialog::reject();
}

void JumpPalette::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus();
}

} // namespace fb
