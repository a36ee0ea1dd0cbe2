#include "ComposerFields.hpp"

#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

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
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(editor);
    editor->installEventFilter(this);
}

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

PromptEdit::PromptEdit(int fewest, int most, int vertical, QWidget* parent)
    : QPlainTextEdit(parent), fewest_(fewest), most_(most), vertical_(vertical) {
    setFrameShape(QFrame::NoFrame);
    setFont(Theme::shared().font(14));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    seeThrough(*this);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setViewportMargins(16, vertical, 16, vertical);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateGeometry(); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

double PromptEdit::linesHeight() const {
    // The wrapped lines as laid out now, measured: a line in a fallback font (Japanese) is taller than
    // the field's own font says. At least `fewest_` lines, at most the first `most_`.
    const double line = QFontMetricsF(font()).lineSpacing();
    double height = 0;
    int count = 0;
    for (auto block = document()->begin(); block.isValid() && count < most_; block = block.next()) {
        const auto* layout = block.layout();
        const int lines = layout ? layout->lineCount() : 0;
        if (lines == 0) {
            height += line;
            ++count;
        }
        for (int i = 0; i < lines && count < most_; ++i, ++count)
            height += layout->lineAt(i).height();
    }
    return height + std::max(fewest_ - count, 0) * line;
}

QSize PromptEdit::sizeHint() const {
    // One point more than the lines: the editor scrolls once they fill its viewport to the last point.
    return {200, int(std::ceil(linesHeight())) + 2 * vertical_ + 2};
}

void PromptEdit::insertFromMimeData(const QMimeData* source) {
    // Pasted text comes in as plain text, never as formatting.
    if (source->hasText()) insertPlainText(source->text());
}

void showText(QPlainTextEdit& edit, const std::string& text) {
    auto value = qs(text);
    if (edit.toPlainText() != value) edit.setPlainText(value);
}

void showText(QLineEdit& edit, const std::string& text) {
    auto value = qs(text);
    if (edit.text() != value) edit.setText(value);
}

} // namespace fb
