/*
 * Takes a message in a field that grows with its text, beside a round send button, inside a frame
 * that shows the focus. Input goes out through callbacks: Return and the button both reach onSend,
 * edits reach onDraft and focus changes reach onFocus. State comes back through render(), which
 * sets the placeholder, what is enabled and the frame's colour but leaves the typed text alone.
 * The field's height comes from its size hint, which is asked for again when its lines or its
 * placeholder change.
 */
#include "TaskComposerWidget.hpp"

#include "Panel.hpp"
#include "ReadingColumn.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

namespace {

// Beyond this many lines the field stops growing and scrolls.
constexpr int maxLines = 8;

} // namespace

/// The framed row, painted with the focus colour.
class TaskComposerWidget::Frame : public QWidget {
public:
    void setFocused(bool focused) {
        if (focused == focused_) return;
        focused_ = focused;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        auto border = theme.color(Palette::line);
        if (focused_) {
            border = theme.color(Palette::accent);
            border.setAlphaF(0.7);
        }
        QPainter painter(this);
        paintPanel(painter, rect(), 12, theme.color(Palette::raise), border);
    }

private:
    bool focused_ = false;
};

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(Theme::shared().font(TextSize::body));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QPlainTextEdit { background: transparent; }");
    // A fixed vertical policy makes the hint the actual height, so the updateGeometry() calls
    // below are what let the field grow and shrink with its text.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateGeometry(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

QSize ComposerField::sizeHint() const {
    // The plain layout counts wrapped lines of each block.
    int lines = 0;
    // A block without a layout, or with one that has no lines yet, counts as one line.
    for (auto block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(block.layout() ? block.layout()->lineCount() : 1, 1);
    const QFontMetrics metrics(font());
    const int lineHeight = int(std::ceil(QFontMetricsF(font()).lineSpacing()));
    if (document()->isEmpty() && !placeholderText().isEmpty()) {
        // The placeholder is drawn wrapped to the viewport; every line of it shows.
        const QRect room(0, 0, std::max(viewport()->width(), 1), QWIDGETSIZE_MAX);
        const int high =
            metrics.boundingRect(room, Qt::AlignTop | Qt::TextWordWrap, placeholderText()).height();
        // Rounds up to whole lines: a placeholder 50 high with lines of 17 gives (50 + 16) / 17 =
        // 3.
        lines = std::max(lines, (high + lineHeight - 1) / lineHeight);
    }
    // With lines of 17 and no document margin, ten lines are held to 8 and give a height of 8 * 17
    // + 4 = 140.
    lines = std::clamp(lines, 1, maxLines);
    return {200, lines * lineHeight + 2 * int(document()->documentMargin()) + 4};
}

void ComposerField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // An empty field's height follows its placeholder's lines at the new width.
    if (event->size().width() != event->oldSize().width() && document()->isEmpty()) updateGeometry();
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Ctrl+Return sends too: the cards' shortcut stands aside while the field has the focus.
    if (enter && (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ControlModifier)) {
        if (onSubmit) onSubmit();
        return;
    }
    // Handled here because Qt's own handling inserts a line separator inside the block; a newline
    // starts a new block instead.
    if (enter && event->modifiers() == Qt::ShiftModifier) {
        insertPlainText("\n");
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (onFocus) onFocus(true);
}

void ComposerField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (onFocus) onFocus(false);
}

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(28, 28);
    setCursor(Qt::ArrowCursor);
}

void SendButton::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity covers the disc and the arrow alike, so a disabled button fades as one.
    painter.setOpacity(isEnabled() ? 1.0 : 0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(Palette::accent));
    painter.drawEllipse(rect());
    painter.setPen(theme.color(Palette::onAccent));
    painter.setFont(theme.symbolFont(TextSize::label, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, symbolText("arrow.up"));
}

TaskComposerWidget::TaskComposerWidget(QWidget* parent) : QWidget(parent) {
    frame_ = new Frame;
    frame_->setMinimumHeight(44);
    auto* row = new QHBoxLayout(frame_);
    row->setContentsMargins(Space::xl, 0, Space::s, 0);
    row->setSpacing(Space::s);
    field_ = new ComposerField;
    field_->setContentsMargins(0, 0, 0, 0);
    send_ = new SendButton;
    auto* fieldBox = new QVBoxLayout;
    // With lines of 16 the hint for one line is 20, and the margins of 12 above and below bring it
    // to the frame's minimum of 44.
    fieldBox->setContentsMargins(0, 14 - 2, 0, 14 - 2);
    fieldBox->addWidget(field_);
    row->addLayout(fieldBox, 1);
    auto* sendBox = new QVBoxLayout;
    sendBox->setContentsMargins(0, 0, 0, Space::s);
    // The stretch takes up the spare height, which keeps the button at the bottom as the field
    // grows.
    sendBox->addStretch(1);
    sendBox->addWidget(send_);
    row->addLayout(sendBox);

    auto* column = new QWidget;
    auto* columnLayout = new ReadingColumn(column);
    columnLayout->addWidget(frame_);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, Space::s, 0, Space::xl);
    stack->addWidget(column);

    const auto send = [this] {
        if (onSend) onSend();
    };
    field_->onSubmit = send;
    field_->onFocus = [this](bool focused) {
        if (onFocus) onFocus(focused);
    };
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (onDraft) onDraft(field_->toPlainText().toStdString());
    });
    connect(send_, &QAbstractButton::clicked, this, send);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TaskComposerWidget::render(const TaskComposerView& view) {
    const auto placeholder = qs(view.placeholder);
    if (field_->placeholderText() != placeholder) {
        field_->setPlaceholderText(placeholder);
        field_->updateGeometry();
        // Qt repaints only when the placeholder shows or hides, not when a shown one changes.
        field_->viewport()->update();
    }
    field_->setEnabled(view.fieldEnabled);
    send_->setEnabled(view.canSend);
    send_->setAccessibleName(qs(view.sendLabel));
    setPlainToolTip(send_, qs(view.unavailable.value_or("")));
    // The colour follows the view, not the field: a focus change goes out through onFocus and
    // shows once a view comes back with it.
    frame_->setFocused(view.focused);
}

void TaskComposerWidget::clear() {
    // Holds back the field's own signals, so that emptying it does not reach onDraft as an edit.
    // The document layout is a separate object, and its size signal can still ask for the new
    // height.
    const QSignalBlocker quiet(field_);
    field_->clear();
}

} // namespace fb
