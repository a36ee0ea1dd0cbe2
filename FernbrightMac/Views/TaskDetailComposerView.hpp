#pragma once
// The message composer under the timeline: a field that grows from one line to eight and then scrolls,
// Return sends and Shift+Return starts a new line, and a round send button; its border takes the accent
// colour while the field has the focus.

#include "FernbrightMac/Core/TaskDetailComposer.hpp"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

namespace fb {

class ComposerField : public QPlainTextEdit {
public:
    explicit ComposerField(QWidget* parent = nullptr);

    std::function<void()> onSubmit;
    std::function<void(bool)> onFocus;
    /// One line to eight lines of text (or of the placeholder while empty), then it scrolls.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class SendButton : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TaskComposerWidget : public QWidget {
public:
    /// `sent` is called after a message went out.
    TaskComposerWidget(AppModel& model, TaskDetailState& state, std::function<void()> sent,
                       QWidget* parent = nullptr);

    void present(const TaskRecord& task);
    ComposerField* field() const { return field_; }
    SendButton* sendButton() const { return send_; }

private:
    void send();
    void refresh();
    /// The shown task as the model holds it now; none once it is gone.
    const TaskRecord* task() const;

    AppModel& model_;
    TaskDetailState& state_;
    std::function<void()> sent_;
    UUID task_;
    QWidget* frame_;
    ComposerField* field_;
    SendButton* send_;
};

} // namespace fb
