#pragma once
// The tray panel, 340 points wide: the connection and queue state, what needs the user (pending
// approvals answered in place), what is in progress, and the commands.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/MenuBarPanel.hpp"

#include <QWidget>

#include <functional>
#include <map>

class QLabel;
class QVBoxLayout;

namespace fb {

class ElidedLabel;
class StatusDot;

class MenuBarView : public QWidget {
public:
    struct Actions {
        /// Opens or fronts the main window and activates the app.
        std::function<void()> openMain;
        /// Quits through the app's quit questions.
        std::function<void()> quit;
        /// Quits without asking.
        std::function<void()> quitWithoutQuestion;
    };

    MenuBarView(AppModel& model, Actions actions, std::function<Date()> now = Date::now,
                QWidget* parent = nullptr);

    void refresh();
    const MenuBarPanelView& view() const { return view_; }
    /// The entries by key ("needs/<id>", "card/<id>", "active/<id>", …) in order.
    std::vector<std::string> keys() const { return order_; }
    QWidget* item(const std::string& key) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Opens the main window and closes the panel.
    void openMain();
    QWidget* taskRow(const TaskRecord& task);
    QWidget* card(const TaskRecord& task);
    QWidget* command(const std::function<void()>& action, const QString& keys);

    AppModel& model_;
    Actions actions_;
    std::function<Date()> now_;
    MenuBarPanelView view_;
    bool shown_ = false;
    StatusDot* dot_;
    ElidedLabel* status_;
    QVBoxLayout* stack_;
    std::map<std::string, QWidget*> items_;
    std::vector<std::string> order_;
    Subscription observing_;
};

} // namespace fb
