#pragma once
// Text laid out once per width and kept: plain text or inline-Markdown runs (never HTML), wrapping or on
// one line, a line limit that ends the last shown line in an ellipsis, optional fixed line heights, mouse
// selection with copying as plain text, and links that open on a click only where allowed. Colours are
// read from their ink roles at every paint.

#include "FernbrightMac/Core/Format.hpp"
#include "FernbrightMac/Core/ViewText.hpp"

#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace fb {

class LaidText;

class StyledText : public QWidget {
public:
    explicit StyledText(QWidget* parent = nullptr);
    ~StyledText() override;

    /// Plain text in one font and ink. Changes nothing when all of it is what is shown.
    void setPlain(const QString& text, const QFont& font, Ink ink);
    /// Inline-Markdown runs at `size` points in `ink`: strong, emphasis, code in monospaced type on the
    /// code colour, links in the accent colour and underlined.
    void setRuns(const std::vector<StyledRun>& runs, double size, Ink ink);
    /// Colours for parts of the text (UTF-16 ranges), over the base ink.
    struct InkRange {
        int start = 0, length = 0;
        Ink ink = Ink::primary;
        bool operator==(const InkRange&) const = default;
    };
    void setInkRanges(std::vector<InkRange> ranges);

    /// At most this many lines, the last cut with an ellipsis; none for all.
    void setMaxLines(std::optional<int> lines);
    /// Wraps at word boundaries (or anywhere) to the width; otherwise one line per line break.
    void setWrapping(bool wraps);
    /// Points added below every line.
    void setLineSpacing(double spacing);
    /// Every line exactly this high; 0 for the font's own height.
    void setLineHeight(double height);
    void setSelectable(bool selectable);
    /// A strike-through line in the ink over the whole text.
    void setStruck(bool struck);
    /// Called with a link's target when it is clicked; a link only opens through it.
    std::function<void(const std::string&)> onLink;
    /// Called for a click that selected nothing and hit no link.
    std::function<void()> onClick;

    const QString& text() const { return text_; }
    /// The selected text; empty without a selection.
    QString selectedText() const;
    /// Whether the text at the width it has needs more lines than it may show, so its last is cut.
    bool isCut() const;
    /// The width of the longest line, for text that does not wrap.
    int naturalWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct LinkRange {
        int start, length;
        std::string target;
    };
    void changed();
    void lay(int width) const;
    /// Ranges of the text as ranges of the laid-out text.
    QList<QTextLayout::FormatRange> toLayout(QList<QTextLayout::FormatRange> ranges) const;
    int shownLines() const;
    bool cut() const;
    int position(QPointF point) const;
    const LinkRange* linkAt(QPointF point) const;
    void copy() const;

    QString text_;
    QFont font_;
    Ink ink_ = Ink::primary;
    QList<QTextLayout::FormatRange> fonts_;
    std::vector<InkRange> inks_;
    std::vector<InkRange> codes_;
    std::vector<LinkRange> links_;
    std::optional<int> maxLines_;
    bool wraps_ = true;
    double spacing_ = 0;
    double lineHeight_ = 0;
    bool selectable_ = true;
    bool struck_ = false;

    mutable std::unique_ptr<LaidText> laid_;
    mutable QTextLayout layout_;
    mutable int laidWidth_ = -1;
    mutable int height_ = 0;
    int anchor_ = 0, cursor_ = 0;
    bool pressed_ = false;
    bool dragged_ = false;
};

} // namespace fb
