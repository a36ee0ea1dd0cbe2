/*
 * Lays text out with one QTextLayout and paints it, with mouse selection and links on top. Setters
 * that alter the shape of the text go through changed(), which drops the kept layout and the
 * selection; lay() rebuilds it on demand, so code that reads lines has to run lay() first. Ranges,
 * links and the selection count in text_, while lines count in the text held by laid_; toLayout()
 * and fromLayout() convert between the two. Fonts belong to the layout, but colours are overlays
 * built at paint time, so a new ink needs only a repaint.
 */
#include "StyledText.hpp"

#include "Inks.hpp"
#include "LaidText.hpp"
#include "Theme.hpp"

#include "FernbrightMac/Core/Localizer.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fb {

StyledText::StyledText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setSelectable(true);
}

// Defined here, where LaidText is complete: the header only declares it, and the unique_ptr needs
// the full type to delete it.
StyledText::~StyledText() = default;

void StyledText::changed() {
    laidWidth_ = -1;
    anchor_ = cursor_ = 0;
    updateGeometry();
    update();
}

void StyledText::setPlain(const QString& text, const QFont& font, Ink ink) {
    // A match counts only while no formatting is left from setRuns(): the same characters shown
    // bold or as a link still have to be reset. A change of ink alone skips changed(), so the
    // selection survives it.
    if (text == text_ && font == font_ && links_.empty() && fonts_.isEmpty() && codes_.empty()) {
        if (ink != ink_) {
            ink_ = ink;
            update();
        }
        return;
    }
    text_ = text;
    font_ = font;
    ink_ = ink;
    fonts_.clear();
    codes_.clear();
    links_.clear();
    setMouseTracking(false);
    changed();
}

void StyledText::setRuns(const std::vector<StyledRun>& runs, double size, Ink ink) {
    const auto& theme = Theme::shared();
    QString text;
    QList<QTextLayout::FormatRange> fonts;
    std::vector<InkRange> codes;
    std::vector<LinkRange> links;
    for (const auto& run : runs) {
        auto piece = QString::fromStdString(run.text);
        const int start = int(text.size());
        text += piece;
        // A run without marks adds only its characters and is drawn in font_. For the runs "Run "
        // and "make", the second in code, start is 4 and the length is 4.
        if (!run.strong && !run.emphasis && !run.code && run.link.empty()) continue;
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = int(piece.size());
        auto font = theme.font(size, run.strong ? QFont::Bold : QFont::Normal, run.code);
        font.setItalic(run.emphasis);
        font.setUnderline(!run.link.empty());
        range.format.setFont(font);
        fonts.append(range);
        if (run.code) codes.push_back({start, int(piece.size()), Ink::line});
        if (!run.link.empty()) links.push_back({start, int(piece.size()), run.link});
    }
    text_ = text;
    font_ = theme.font(size);
    ink_ = ink;
    fonts_ = std::move(fonts);
    codes_ = std::move(codes);
    links_ = std::move(links);
    // The pointer shape over links depends on moves that arrive without a button held, which Qt
    // sends only with tracking on.
    setMouseTracking(!links_.empty());
    changed();
}

void StyledText::setInkRanges(std::vector<InkRange> ranges) {
    if (ranges == inks_) return;
    inks_ = std::move(ranges);
    update();
}

void StyledText::setMaxLines(std::optional<int> lines) {
    if (lines == maxLines_) return;
    maxLines_ = lines;
    changed();
}

void StyledText::setWrapping(bool wraps) {
    if (wraps == wraps_) return;
    wraps_ = wraps;
    changed();
}

void StyledText::setLineSpacing(double spacing) {
    spacing_ = spacing;
    changed();
}

void StyledText::setLineHeight(double height) {
    lineHeight_ = height;
    changed();
}

void StyledText::setSelectable(bool selectable) {
    selectable_ = selectable;
    // Click focus lets keyPressEvent() receive copy and select all, and focusOutEvent() drop the
    // selection. Links and onClick work either way.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void StyledText::setStruck(bool struck) {
    if (struck == struck_) return;
    struck_ = struck;
    update();
}

void StyledText::lay(int width) const {
    // Text that does not wrap is laid out once, whatever the width.
    if (width == laidWidth_ || (!wraps_ && laidWidth_ != -1)) return;
    laidWidth_ = width;
    layout_.clearLayout();
    // Rebuilt before the formats are set, because toLayout() maps the ranges through it.
    laid_ = std::make_unique<LaidText>(text_);
    layout_.setText(laid_->text());
    layout_.setFont(font_);
    layout_.setFormats(toLayout(fonts_));
    QTextOption option;
    option.setWrapMode(wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout_.setTextOption(option);
    layout_.setCacheEnabled(true);
    layout_.beginLayout();
    double y = 0;
    for (auto line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        if (wraps_) line.setLineWidth(std::max(width, 1));
        const double height = lineHeight_ > 0 ? lineHeight_ : line.height();
        // A fixed height centres the line in its slot. With a height of 20, a natural line of 16
        // and a spacing of 2, the first line sits at y 2 and the next slot starts at 22.
        line.setPosition({0, y + (height - line.height()) / 2});
        y += height + spacing_;
        // One line beyond the limit is laid out before the loop stops: a limit of 3 ends at 4
        // lines, which is how cut() knows that text was left over.
        if (maxLines_ && layout_.lineCount() > *maxLines_) break;
    }
    layout_.endLayout();
    double bottom = 0;
    for (int i = 0; i < shownLines(); ++i) {
        auto line = layout_.lineAt(i);
        const double height = lineHeight_ > 0 ? lineHeight_ : line.height();
        // Undoes the centring to find the slot's top, then adds the slot and its spacing. The
        // second line of the example above has y 24, so bottom is 24 - 2 + 20 + 2 = 44.
        bottom = line.y() - (height - line.height()) / 2 + height + spacing_;
    }
    if (shownLines() == 0) bottom = lineHeight_ > 0 ? lineHeight_ : QFontMetricsF(font_).height();
    height_ = int(std::ceil(bottom));
}

QList<QTextLayout::FormatRange> StyledText::toLayout(QList<QTextLayout::FormatRange> ranges) const {
    for (auto& range : ranges) {
        // The end is mapped on its own, before start is overwritten, since mapping may change a
        // range's length.
        const int end = laid_->toLayout(range.start + range.length);
        range.start = laid_->toLayout(range.start);
        range.length = end - range.start;
    }
    return ranges;
}

int StyledText::shownLines() const {
    return maxLines_ ? std::min(*maxLines_, layout_.lineCount()) : layout_.lineCount();
}

bool StyledText::cut() const {
    return maxLines_ && layout_.lineCount() > *maxLines_;
}

bool StyledText::isCut() const {
    lay(width());
    return cut();
}

int StyledText::heightForWidth(int width) const {
    lay(width);
    return height_;
}

int StyledText::naturalWidth() const {
    // Wrapping text is measured at the widest size Qt allows, so a paragraph stays on one line.
    // That replaces the kept layout, and the next lay(width()) builds it again.
    lay(wraps_ ? QWIDGETSIZE_MAX : width());
    double widest = 0;
    for (int i = 0; i < shownLines(); ++i)
        widest = std::max(widest, layout_.lineAt(i).naturalTextWidth());
    return int(std::ceil(widest));
}

QSize StyledText::sizeHint() const {
    // Until the widget has a width, 400 is assumed, as wrapping text has no height without one.
    const int width = this->width() > 0 ? this->width() : 400;
    return {wraps_ ? width : naturalWidth(), heightForWidth(width)};
}

QSize StyledText::minimumSizeHint() const {
    return {0, heightForWidth(width() > 0 ? width() : 400)};
}

void StyledText::paintEvent(QPaintEvent*) {
    lay(width());
    QPainter painter(this);
    painter.setPen(inkColor(ink_));
    QList<QTextLayout::FormatRange> overlays;
    const auto& theme = Theme::shared();
    // Overlays are drawn in list order and a later one covers an earlier one, so the selection
    // comes last and stays visible over code, inks and links.
    for (const auto& code : codes_) {
        QTextLayout::FormatRange range{code.start, code.length, {}};
        range.format.setBackground(theme.color(Palette::code));
        range.format.setForeground(inkColor(ink_));
        overlays.append(range);
    }
    for (const auto& part : inks_) {
        QTextLayout::FormatRange range{part.start, part.length, {}};
        range.format.setForeground(inkColor(part.ink));
        overlays.append(range);
    }
    for (const auto& link : links_) {
        QTextLayout::FormatRange range{link.start, link.length, {}};
        range.format.setForeground(theme.color(Palette::accent));
        overlays.append(range);
    }
    if (anchor_ != cursor_) {
        QTextLayout::FormatRange range{std::min(anchor_, cursor_), std::abs(anchor_ - cursor_), {}};
        range.format.setBackground(palette().highlight());
        range.format.setForeground(palette().highlightedText());
        overlays.append(range);
    }
    overlays = toLayout(overlays);
    const int shown = shownLines();
    if (shown == 0) return;
    // Every line comes from the layout, so that fonts, inks and the selection hold on a cut one too.
    const int whole = cut() ? shown - 1 : shown;
    // A cut last line is left out here and drawn below with its own clip; this clip also hides the
    // extra line kept for cut().
    if (whole > 0) {
        auto last = layout_.lineAt(whole - 1);
        const QRectF area(0, 0, width(), last.y() + last.height());
        painter.save();
        painter.setClipRect(area);
        layout_.draw(&painter, {0, 0}, overlays, area);
        painter.restore();
    }
    double cutEnd = 0;
    if (cut()) {
        // The last shown line keeps its own text, up to where an ellipsis after it still fits.
        auto line = layout_.lineAt(shown - 1);
        const QString ellipsis(QChar(0x2026));
        cutEnd = line.naturalTextWidth();
        const double room = width() - QFontMetricsF(font_).horizontalAdvance(ellipsis);
        // The nearest gap between characters may lie just past room, so the loop steps back until
        // the text fits, and then over spaces so that the ellipsis follows a visible character.
        // With a width of 200 and an ellipsis of 12, room is 188: text 180 wide is kept whole,
        // text 195 wide is shortened.
        if (cutEnd > room) {
            int at = line.xToCursor(room, QTextLine::CursorBetweenCharacters);
            while (at > line.textStart() && (line.cursorToX(at) > room || laid_->text()[at - 1].isSpace()))
                --at;
            cutEnd = line.cursorToX(at);
        }
        const QRectF area(0, line.y(), cutEnd, line.height());
        painter.save();
        painter.setClipRect(area);
        layout_.draw(&painter, {0, 0}, overlays, area);
        painter.restore();
        painter.setFont(font_);
        painter.setPen(inkColor(ink_));
        painter.drawText(QPointF(cutEnd, line.y() + line.ascent()), ellipsis);
    }
    if (struck_) {
        painter.setPen(QPen(inkColor(ink_), 1));
        for (int i = 0; i < shown; ++i) {
            auto line = layout_.lineAt(i);
            // Half the x-height above the baseline runs through the middle of the small letters.
            // On a cut line the stroke stops before the ellipsis.
            const double y = line.y() + line.ascent() - QFontMetricsF(font_).xHeight() / 2;
            painter.drawLine(QPointF(0, y), QPointF(i < whole ? line.naturalTextWidth() : cutEnd, y));
        }
    }
}

int StyledText::position(QPointF point) const {
    lay(width());
    const int shown = shownLines();
    for (int i = 0; i < shown; ++i) {
        auto line = layout_.lineAt(i);
        // Points above the text fall to the first line and points below it to the last shown one,
        // so a drag that leaves the widget still selects.
        if (point.y() < line.y() + line.height() || i + 1 == shown)
            return laid_->fromLayout(line.xToCursor(point.x()));
    }
    return 0;
}

const StyledText::LinkRange* StyledText::linkAt(QPointF point) const {
    if (links_.empty()) return nullptr;
    lay(width());
    for (int i = 0; i < shownLines(); ++i) {
        auto line = layout_.lineAt(i);
        if (point.y() < line.y() || point.y() >= line.y() + line.height()) continue;
        // Unlike position(), which settles for a nearby line, a link has to be hit itself: the
        // space after a line's end gives none, and CursorOnCharacter takes the character under the
        // pointer, not the nearest gap.
        if (point.x() > line.naturalTextWidth()) return nullptr;
        const int at = laid_->fromLayout(line.xToCursor(point.x(), QTextLine::CursorOnCharacter));
        for (const auto& link : links_)
            if (at >= link.start && at < link.start + link.length) return &link;
    }
    return nullptr;
}

QString StyledText::selectedText() const {
    if (anchor_ == cursor_) return {};
    return text_.mid(std::min(anchor_, cursor_), std::abs(anchor_ - cursor_));
}

void StyledText::copy() const {
    auto text = selectedText();
    if (text.isEmpty()) return;
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(text);
}

void StyledText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragged_ = false;
    if (selectable_) {
        anchor_ = cursor_ = position(event->position());
        update();
    }
}

void StyledText::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) {
        setCursor(linkAt(event->position()) ? Qt::PointingHandCursor
                                            : (selectable_ ? Qt::IBeamCursor : Qt::ArrowCursor));
        return;
    }
    if (!selectable_) return;
    const int at = position(event->position());
    if (at != cursor_) {
        cursor_ = at;
        // Once set, the release ends a selection and is no click, even if the pointer has returned
        // to where it started.
        dragged_ = true;
        update();
    }
}

void StyledText::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (dragged_) return;
    if (auto* link = linkAt(event->position())) {
        if (onLink) onLink(link->target);
    } else if (onClick) {
        onClick();
    }
}

void StyledText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!selectable_) return QWidget::mouseDoubleClickEvent(event);
    // The word under the pointer.
    const int at = position(event->position());
    // In "run 42 tests" offset 5 gives the word from 4 to 6. With no letter or digit on either
    // side, start and end stay equal and nothing is selected.
    int start = at, end = at;
    while (start > 0 && text_[start - 1].isLetterOrNumber())
        --start;
    while (end < text_.size() && text_[end].isLetterOrNumber())
        ++end;
    anchor_ = start;
    cursor_ = end;
    // The release that follows must not open a link or call onClick, nor a move extend the word.
    pressed_ = false;
    update();
}

void StyledText::keyPressEvent(QKeyEvent* event) {
    if (selectable_ && event->matches(QKeySequence::Copy)) return copy();
    if (selectable_ && event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = int(text_.size());
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StyledText::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable_) return QWidget::contextMenuEvent(event);
    QMenu menu;
    auto* copyAction = menu.addAction(QString::fromStdString(fb::tr("Copy")), [this] { copy(); });
    copyAction->setEnabled(anchor_ != cursor_);
    menu.exec(event->globalPos());
}

void StyledText::focusOutEvent(QFocusEvent* event) {
    // The context menu takes the focus as a popup; keeping the selection then lets its Copy still
    // find the text.
    if (event->reason() != Qt::PopupFocusReason && anchor_ != cursor_) {
        anchor_ = cursor_;
        update();
    }
    QWidget::focusOutEvent(event);
}

void StyledText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

} // namespace fb
