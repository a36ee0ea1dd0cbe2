#pragma once
// The tray panel, 340 points wide: the connection and queue state, what needs the user (pending
// approvals answered in place), what is in progress, and the commands. Its entries are kept by key and
// updated in place as the model changes.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/MenuBarPanelView.hpp"
#include "KeyedRows.hpp"

#include <QWidget>

#include <functional>
#include <memory>

namespace fb {

class ElidedLabel;
class StatusDot;

class MenuBarPanel : public QWidget {
public:
    struct Actions {
        /// Opens or fronts the main window and activates the app.
        std::function<void()> openMain;
        /// Quits through the app's quit questions.
        std::function<void()> quit;
        /// Quits without asking.
        std::function<void()> quitWithoutQuestion;
    };

    MenuBarPanel(AppModel& model, Actions actions, std::function<Date()> now = Date::now,
                 QWidget* parent = nullptr);

    void render();
    /// The entries by key ("needs/<id>", "card/<id>", "active/<id>", …) in order, then the commands
    /// ("open", "queue", "stopAll", "quit").
    std::vector<std::string> keys() const;
    QWidget* item(const std::string& key) const;
    const KeyedRows& rows() const { return *rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Opens the main window and closes the panel.
    void openMain();
    void fill(const MenuBarPanelView& view);

    AppModel& model_;
    Actions actions_;
    std::function<Date()> now_;
    StatusDot* dot_;
    ElidedLabel* status_;
    std::unique_ptr<KeyedRows> rows_;
    /// The commands sit closer together than the entries, in a list of their own below them.
    std::unique_ptr<KeyedRows> commands_;
    Subscription observing_;
};

} // namespace fb
