#pragma once
// What the inspector's panes share: the pane's one entry, the empty state or the sentence a pane shows
// without content, and the link that selects another task.

#include "FBCore/TaskRecord.hpp"

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace fb {

class InkLabel;

/// A pane of the inspector: re-renders from the model and the task's current record.
class InspectorPane : public QWidget {
public:
    using QWidget::QWidget;
    virtual void present(const TaskRecord& task) = 0;
};

/// A pane's empty state: a symbol, a title and a description centred in the height offered; or, in a
/// fold, the description alone in 12-point secondary text, padded 16 at the sides and below.
class PaneMessage : public QWidget {
public:
    explicit PaneMessage(bool sentence, QWidget* parent = nullptr);
    void set(const std::string& symbol, const std::string& title, const std::string& description);
    QString title() const;
    QString description() const;

private:
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    InkLabel* description_;
};

} // namespace fb
