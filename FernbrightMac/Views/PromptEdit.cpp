#include "PromptEdit.hpp"

#include "FieldFrame.hpp"
#include "Theme.hpp"

#include <QMimeData>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

namespace fb {

PromptEdit::PromptEdit(int fewest, int most, int vertical, QWidget* parent)
    : QPlainTextEdit(parent), fewest_(fewest), most_(most), vertical_(vertical) {
    setFrameShape(QFrame::NoFrame);
    setFont(Theme::shared().font(TextSize::prompt));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    seeThrough(*this);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setViewportMargins(Space::xl, vertical, Space::xl, vertical);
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

} // namespace fb
