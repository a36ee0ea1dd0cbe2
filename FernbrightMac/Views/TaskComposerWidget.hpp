#pragma once
// The message composer under the timeline: a field that grows from one line to eight and then scrolls,
// Return sends and Shift+Return starts a new line, and a round send button; its border takes the accent
// colour while the field has the focus.

#include "FernbrightMac/Core/TaskComposerView.hpp"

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
    explicit TaskComposerWidget(QWidget* parent = nullptr);

    /// The typed text changed.
    std::function<void(const std::string&)> onDraft;
    /// The field took or lost the keyboard focus.
    std::function<void(bool)> onFocus;
    /// Return or the send button.
    std::function<void()> onSend;

    void render(const TaskComposerView& view);
    /// Empties the field after its draft went out, telling no one.
    void clear();
    ComposerField* field() const { return field_; }
    SendButton* sendButton() const { return send_; }

private:
    class Frame;

    Frame* frame_;
    ComposerField* field_;
    SendButton* send_;
};

} // namespace fb
