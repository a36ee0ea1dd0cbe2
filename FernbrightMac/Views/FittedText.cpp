/*
 * Builds a text document from styled runs and reports how tall its wrapped lines are. The runs are
 * kept, so that render can build the document anew whenever the theme reports a change. When
 * scrolls is set, the height no longer depends on the width: the widget takes the room it is given
 * and shows a scroll bar as needed.
 */
#include "FittedText.hpp"

#include "Theme.hpp"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace fb {

FittedText::FittedText(bool scrolls, QWidget* parent) : QTextEdit(parent), scrolls_(scrolls) {
    setReadOnly(true);
    setAcceptRichText(false);
    // The flags for links are left out, so link text can be selected but not opened.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; }");
    setLineWrapMode(QTextEdit::WidgetWidth);
    // With no horizontal scroll bar, a long path without spaces would run out of sight unless it
    // may break inside the word.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The document's margin would count towards the measured height and set the text in from the
    // widget's edge.
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Expanding, scrolls ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    policy.setHeightForWidth(!scrolls);
    setSizePolicy(policy);
}

void FittedText::setRuns(const std::vector<StyledRun>& runs, double size) {
    runs_ = runs;
    size_ = size;
    // The code and link colours are in the document: it is built again when the palette changes.
    if (!paletteChanged_) paletteChanged_ = Theme::shared().observe([this] { render(); });
    render();
}

void FittedText::render() {
    // The runs are inserted at the cursor, so without this a second render would add them to the
    // first.
    clear();
    const auto& theme = Theme::shared();
    QTextCursor cursor(document());
    for (const auto& run : runs_) {
        // A new format for each run keeps a link's underline or a code background from carrying
        // over to the next.
        QTextCharFormat format;
        auto font = theme.font(size_, run.strong ? QFont::Bold : QFont::Normal, run.code);
        font.setItalic(run.emphasis);
        format.setFont(font);
        if (run.code) format.setBackground(theme.color(Palette::code));
        if (!run.link.empty()) {
            format.setForeground(theme.color(Palette::accent));
            format.setFontUnderline(true);
        }
        cursor.insertText(QString::fromStdString(run.text), format);
    }
}

int FittedText::heightForWidth(int width) const {
    // Measured on a copy so that the shown document keeps its layout.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    // Rounded up, as a layout 40.2 high would lose part of its last line in 40 pixels.
    return int(std::ceil(copy->size().height()));
}

QSize FittedText::sizeHint() const {
    if (scrolls_) return QTextEdit::sizeHint();
    return {400, heightForWidth(400)};
}

} // namespace fb
