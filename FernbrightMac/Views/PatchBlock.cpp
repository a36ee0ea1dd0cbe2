/*
 * Shows a patch as read-only, selectable text with coloured lines and bands behind some of them.
 * setPatch splits the patch into `lines_` and writes one document block per line, so index i means
 * the same line in both; colour() and paintEvent rely on that. The text colours live in the
 * document, while the bands are painted behind it at positions worked out from the row height, the
 * top margin and the scroll position. These must agree, or the bands slip off their lines.
 */
#include "PatchBlock.hpp"

#include "Inks.hpp"
#include "Panel.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>

#include <cmath>

namespace fb {

PatchBlock::PatchBlock(const std::string& patch, double maxHeight, QWidget* parent)
    : QTextEdit(parent), maxHeight_(maxHeight) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    document()->setDefaultFont(Theme::shared().font(TextSize::label, QFont::Normal, true));
    setPatch(patch);
}

void PatchBlock::setPatch(const std::string& patch) {
    // `patch_` starts out empty, so an empty first patch would equal it; the second test lets that
    // one through to set the margins and the height.
    if (patch == patch_ && !lines_.empty()) return;
    patch_ = patch;
    const auto lines = patchLines(patch_);
    lines_.clear();
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines_.push_back({lines[i].band, lines[i].ink});
        // The newline goes between lines and not after the last: three lines give two newlines and
        // so three blocks, with no extra block at the end.
        if (i > 0) text += QChar('\n');
        text += QString::fromUtf8(lines[i].text.data(), qsizetype(lines[i].text.size()));
    }
    setPlainText(text);
    auto root = document()->rootFrame()->frameFormat();
    // The top margin of 6 is repeated in paintEvent as the start of the first band; change both
    // together.
    root.setTopMargin(6);
    root.setBottomMargin(6);
    root.setLeftMargin(12);
    root.setRightMargin(12);
    document()->rootFrame()->setFrameFormat(root);
    colour();
    fit();
}

int PatchBlock::heightForWidth(int width) const {
    // A sideways scroll bar here takes room of its own, which the rows keep.
    const bool wide = document()->idealWidth() > width;
    // Only a text wider than the given width needs the bar, so a patch of short lines gets no
    // spare room below it.
    const int bar = wide ? horizontalScrollBar()->sizeHint().height() : 0;
    return int(std::lround(patchHeight(lines_.size(), maxHeight_))) + bar;
}

QSize PatchBlock::sizeHint() const {
    // Before the viewport has a width, 400 stands in for it.
    return {400, heightForWidth(viewport()->width() > 0 ? viewport()->width() : 400)};
}

void PatchBlock::fit() {
    setFixedHeight(heightForWidth(viewport()->width()));
}

void PatchBlock::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fit();
}

void PatchBlock::colour() {
    // Every line is one block 17 points high in its role's colour.
    QTextCursor cursor(document());
    QTextBlockFormat rows;
    // The fixed height keeps the rows evenly spaced whatever the font's own line height, which the
    // band positions count on.
    rows.setLineHeight(patchRowHeight, QTextBlockFormat::FixedHeight);
    // One edit: the document is laid out once, not after every line.
    cursor.beginEditBlock();
    auto block = document()->begin();
    for (std::size_t i = 0; block.isValid() && i < lines_.size(); block = block.next(), ++i) {
        cursor.setPosition(block.position());
        // A block's length includes its separator, which the selection leaves out: "abc" at
        // position 10 has length 4 and is selected from 10 to 13.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.setBlockFormat(rows);
        QTextCharFormat ink;
        ink.setForeground(inkColor(lines_[i].ink));
        cursor.setCharFormat(ink);
    }
    cursor.endEditBlock();
}

void PatchBlock::changeEvent(QEvent* event) {
    // The text colours follow the appearance.
    if (event->type() == QEvent::PaletteChange) colour();
    QTextEdit::changeEvent(event);
}

void PatchBlock::paintEvent(QPaintEvent* event) {
    const auto& theme = Theme::shared();
    {
        // This painter must end before QTextEdit::paintEvent opens its own on the viewport, since
        // a widget takes one painter at a time; hence the inner block.
        QPainter painter(viewport());
        const QRect box = viewport()->rect();
        paintPanel(painter, box, 8, theme.color(Palette::code), Qt::transparent);
        // The bands span the box and stay put while the text scrolls sideways.
        const int top = 6 - verticalScrollBar()->value();
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (!lines_[i].band) continue;
            // With rows of 17 points and no scrolling, the line at index 2 starts at 6 + 34 = 40.
            // Rows wholly above or below the box are skipped.
            const int y = top + int(i) * int(patchRowHeight);
            if (y + patchRowHeight < 0 || y > box.height()) continue;
            painter.fillRect(
                QRect(0, y, box.width(), int(patchRowHeight)),
                theme.color(*lines_[i].band == Ink::added ? Palette::addedSoft : Palette::removedSoft));
        }
    }
    QTextEdit::paintEvent(event);
    // The border comes last so that neither the bands nor the text cover it; its transparent fill
    // leaves them visible.
    QPainter border(viewport());
    paintPanel(border, viewport()->rect(), 8, Qt::transparent, theme.color(Palette::line));
}

} // namespace fb
