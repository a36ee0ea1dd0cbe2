#pragma once
// The task list column: New Task and New Mine Group, the queue bar in Expert mode, the scrolling list
// of groups and task sections, and the footer. Rows are kept by id and updated in place, so a poll never
// rebuilds the list.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/Sidebar.hpp"

#include <QWidget>

#include <functional>
#include <map>

class QScrollArea;
class QVBoxLayout;

namespace fb {

class FooterLine;
class QueueBar;
class RowFill;

class Sidebar : public QWidget {
public:
    Sidebar(AppModel& model, Desktop& desktop, std::function<void()> openSettings,
            std::function<Date()> now = Date::now, QWidget* parent = nullptr);

    /// Reads the model again and updates what changed.
    void refresh();

    const SidebarState& state() const { return state_; }
    /// The list's widgets by key ("<section>/<id>", "<section>/header", "<section>/more", "mine/<id>",
    /// "mine/header", "empty"), in list order.
    std::vector<std::pair<std::string, QWidget*>> items() const;
    QWidget* item(const std::string& key) const;
    RowFill* newTaskButton() const { return newTask_; }
    RowFill* newGroupButton() const { return newGroup_; }
    QueueBar* queueBar() const { return queueBar_; }
    FooterLine* footer() const { return footer_; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RowFill* creationButton(std::string_view symbol, double size, const char* title, const char* keys);
    template <class W>
    W* keep(std::map<std::string, QWidget*>& next, const std::string& key, const std::function<W*()>& make);
    void retranslate();

    AppModel& model_;
    Desktop& desktop_;
    std::function<Date()> now_;
    SidebarState state_;
    std::optional<SidebarView> view_;
    RowFill* newTask_;
    RowFill* newGroup_;
    QueueBar* queueBar_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    FooterLine* footer_;
    std::map<std::string, QWidget*> items_;
    std::vector<std::string> order_;
    bool pending_ = false;
    Subscription observing_;
};

} // namespace fb
