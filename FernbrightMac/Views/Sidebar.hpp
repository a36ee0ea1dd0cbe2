#pragma once
// The task list column: New Task and New Mine Group, the queue bar in Expert mode, the scrolling list
// of groups and task sections, and the footer. Rows are kept by key and updated in place, so a poll never
// rebuilds the list; the column wires its rows, bar and footer to the model. Up and Down move the
// selection through the rows, as clicks do; the selected row scrolls into view whenever the selection moves.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/SidebarView.hpp"
#include "KeyedRows.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace fb {

class FooterLine;
class ListRow;
class MineRowWidget;
class QueueBar;
class RowFill;
class TaskRowWidget;

class Sidebar : public QWidget {
public:
    Sidebar(AppModel& model, Desktop& desktop, std::function<void()> openSettings,
            std::function<Date()> now = Date::now, QWidget* parent = nullptr);

    /// Reads the model again and updates what changed.
    void render();

    const SidebarState& state() const { return state_; }
    /// The list's rows by key ("<section>/<id>", "<section>/header", "<section>/more", "mine/<id>",
    /// "mine/header", "empty"), in list order.
    const KeyedRows& rows() const { return *rows_; }
    QWidget* item(const std::string& key) const { return rows_->find(key); }
    RowFill* newTaskButton() const { return newTask_; }
    RowFill* newGroupButton() const { return newGroup_; }
    QueueBar* queueBar() const { return queueBar_; }
    FooterLine* footer() const { return footer_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    RowFill* creationButton(std::string_view symbol, double size, const char* title, const char* keys);
    QueueBar* makeQueueBar();
    TaskRowWidget* makeTaskRow();
    MineRowWidget* makeMineRow();
    void retranslate();
    /// Places the rows; they stand in their new order once it returns.
    void renderRows();
    /// The task and group rows, in list order.
    std::vector<ListRow*> selectableRows() const;
    /// Scrolls the selected row into view once the list is laid out, when the selection moved.
    void revealSelection();

    AppModel& model_;
    Desktop& desktop_;
    std::function<Date()> now_;
    SidebarState state_;
    RowFill* newTask_;
    RowFill* newGroup_;
    QueueBar* queueBar_;
    QScrollArea* scroll_;
    std::unique_ptr<KeyedRows> rows_;
    FooterLine* footer_;
    /// The key of the row selected when the list last scrolled to it.
    std::string revealed_;
    Subscription observing_;
};

} // namespace fb
