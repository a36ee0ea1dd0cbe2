#pragma once
// Expert mode's controls over the task list: the filter field and the wrapping row of queue chips.

#include "FernbrightMac/Core/QueueBarView.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace fb {

class Chip;
class SymbolButton;

class QueueBar : public QWidget {
public:
    /// What the bar's field and chips do; set by the list.
    struct Actions {
        /// Hears every edit of the filter text.
        std::function<void(const std::string&)> queryChanged;
        std::function<void()> toggleQueue;
        std::function<void()> stopAll;
        /// The stepper asks for one agent fewer or more than it shows.
        std::function<void(std::int64_t)> setLimit;
        std::function<void()> toggleArchived;
        std::function<void()> combine;
    };

    explicit QueueBar(Actions actions, QWidget* parent = nullptr);

    void render(const QueueBarView& view);
    QLineEdit* filter() const { return filter_; }
    SymbolButton* clearButton() const { return clear_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    Actions actions_;
    std::optional<QueueBarView> view_;
    QLineEdit* filter_;
    SymbolButton* clear_;
    Chip* pause_;
    Chip* stopAll_;
    QWidget* stepper_;
    SymbolButton* fewer_;
    QLabel* limit_;
    SymbolButton* more_;
    Chip* archived_;
    Chip* combine_;
};

} // namespace fb
