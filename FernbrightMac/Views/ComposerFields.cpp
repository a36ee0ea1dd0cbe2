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

int PromptEdit::lines() const {
    // Wrapped lines of every block as laid out now.
    int count = 0;
    for (auto block = document()->begin(); block.isValid(); block = block.next())
        count += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    return std::clamp(count, fewest_, most_);
}

QSize PromptEdit::sizeHint() const {
    const double line = QFontMetricsF(font()).lineSpacing();
    return {200, int(std::ceil(lines() * line)) + 2 * vertical_ + 2};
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
