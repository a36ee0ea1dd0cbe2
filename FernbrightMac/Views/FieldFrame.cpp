/*
 * Draws a rounded border around one editor and keeps it in step with the editor's focus. The frame
 * does not clear the editor's background itself: seeThrough does that and is called separately.
 * The showText functions write to an editor only when its text differs.
 */
#include "FieldFrame.hpp"

#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace fb {

void seeThrough(QWidget& editor) {
    // The frame paints the field; the editor's own base lets it show through.
    auto palette = editor.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    editor.setPalette(palette);
}

FieldFrame::FieldFrame(QWidget* editor, double radius, bool raised, bool showsFocus, QWidget* parent)
    : QWidget(parent), editor_(editor), radius_(radius), raised_(raised), showsFocus_(showsFocus) {
    auto* layout = new QVBoxLayout(this);
    // One pixel on each side stays free for the border, which the editor, painted after its
    // parent, would otherwise cover.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(editor);
    editor->installEventFilter(this);
}

// The focus events go to the editor, not to the frame, so the frame watches for them to repaint
// its border. It only looks on: the base filter returns false and the editor still handles the
// event.
bool FieldFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void FieldFrame::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = theme.color(Palette::line);
    if (showsFocus_ && editor_->hasFocus()) {
        border = theme.color(Palette::accent);
        border.setAlphaF(0.7);
    }
    paintPanel(painter, rect(), radius_, raised_ ? theme.color(Palette::raise) : QColor(), border);
}

void showText(QPlainTextEdit& edit, const std::string& text) {
    auto value = qs(text);
    // Setting even the same text would also clear the undo history.
    if (edit.toPlainText() != value) edit.setPlainText(value);
}

void showText(QLineEdit& edit, const std::string& text) {
    auto value = qs(text);
    if (edit.text() != value) edit.setText(value);
}

} // namespace fb
