#pragma once
// Expert mode's controls over the task list: the filter field and the wrapping row of queue chips.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/QueueBarView.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace fb {

class KitButton;
class SymbolButton;

class QueueBar : public QWidget {
public:
    /// `queryChanged` hears every edit of the filter text.
    QueueBar(AppModel& model, std::function<void(const std::string&)> queryChanged,
             QWidget* parent = nullptr);

    void present(const QueueBarView& view);
    QLineEdit* filter() const { return filter_; }
    SymbolButton* clearButton() const { return clear_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    AppModel& model_;
    std::optional<QueueBarView> view_;
    QLineEdit* filter_;
    SymbolButton* clear_;
    KitButton* pause_;
    KitButton* stopAll_;
    QWidget* stepper_;
    SymbolButton* fewer_;
    QLabel* limit_;
    SymbolButton* more_;
    KitButton* archived_;
    KitButton* combine_;
};

} // namespace fb
