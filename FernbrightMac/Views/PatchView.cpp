/*
 * Lays a patch out in two nested scroll areas: the outer one moves rows and bands down together,
 * the inner one moves just the text sideways, so the bands keep spanning the width. The
 * constructor splits the patch once into a single string, its ink ranges and one band entry per
 * row. Text and bands use the same row height, which keeps them aligned. The width decides whether
 * room for a sideways bar is added, and heightForWidth() and resizeEvent() both ask barHeight()
 * for it.
 */
#include "PatchView.hpp"

#include "Panel.hpp"
#include "StyledText.hpp"
#include "Theme.hpp"

#include "FernbrightMac/Core/PatchView.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

namespace {

constexpr int inset = 6, sidePadding = 12;

/// The rows' bands across the full width, under the text that scrolls sideways.
class PatchBody : public QWidget {
public:
    explicit PatchBody(std::vector<std::optional<Ink>> bands) : bands_(std::move(bands)) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const auto& theme = Theme::shared();
        // Paints the exposed rows alone. With 17-point rows, a rectangle starting at 40 gives (40
        // - 6) / 17 = 2, so rows 0 and 1 are skipped.
        const int first = std::max(0, int((event->rect().top() - inset) / patchRowHeight));
        const int last =
            std::min(int(bands_.size()), int((event->rect().bottom() - inset) / patchRowHeight) + 1);
        for (int i = first; i < last; ++i) {
            if (!bands_[std::size_t(i)]) continue;
            // A band of an ink other than `added` is painted as removed.
            const auto fill =
                *bands_[std::size_t(i)] == Ink::added ? Palette::addedSoft : Palette::removedSoft;
            painter.fillRect(QRectF(0, inset + i * patchRowHeight, width(), patchRowHeight),
                             theme.color(fill));
        }
    }

private:
    std::vector<std::optional<Ink>> bands_;
};

QScrollArea* bareScroll() {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet("QScrollArea { background: transparent; }");
    area->viewport()->setAutoFillBackground(false);
    return area;
}

int rowsHeight(std::size_t lines) {
    return int(std::lround(patchRowHeight * double(lines)));
}

} // namespace

PatchView::PatchView(const QString& patch, double maxHeight, QWidget* parent)
    : QWidget(parent), maxHeight_(maxHeight) {
    const auto utf8 = patch.toStdString();
    const auto lines = patchLines(utf8);
    lines_ = lines.size();
    QString text;
    std::vector<StyledText::InkRange> inks;
    std::vector<std::optional<Ink>> bands;
    for (const auto& line : lines) {
        // `bands` gains an entry for each line, even one without a band, so the break falls
        // between rows and none follows the last.
        if (!bands.empty()) text += u'\n';
        // An empty line keeps its row with a space.
        auto shown = line.text.empty() ? QStringLiteral(" ")
                                       : QString::fromUtf8(line.text.data(), qsizetype(line.text.size()));
        // The start is taken after the line break and before the text is appended, so it points at
        // the line's first character.
        if (line.ink != Ink::primary) inks.push_back({int(text.size()), int(shown.size()), line.ink});
        text += shown;
        bands.push_back(line.band);
    }

    text_ = new StyledText;
    text_->setWrapping(false);
    text_->setLineHeight(patchRowHeight);
    text_->setPlain(text, Theme::shared().font(12, QFont::Normal, true), Ink::primary);
    text_->setInkRanges(std::move(inks));
    auto* strip = new QWidget;
    text_->setParent(strip);
    text_->setGeometry(sidePadding, 0, text_->naturalWidth() + 1, rowsHeight(lines_));
    // The strip has no layout, and its scroll area does not resize it, so its size is set by hand
    // here.
    strip->resize(text_->naturalWidth() + 1 + 2 * sidePadding, rowsHeight(lines_));
    sideways_ = bareScroll();
    sideways_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideways_->setWidget(strip);

    body_ = new PatchBody(std::move(bands));
    auto* bodyStack = new QVBoxLayout(body_);
    bodyStack->setContentsMargins(0, inset, 0, inset);
    bodyStack->addWidget(sideways_);
    auto* down = bareScroll();
    down->setWidgetResizable(true);
    down->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    down->setWidget(body_);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(1, 1, 1, 1);
    stack->addWidget(down);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int PatchView::barHeight(int width) const {
    // Must match the strip's width: text 300 wide needs 325, and the bar's room is added in a box
    // narrower than 327, its border taking 2.
    const int wide = text_->naturalWidth() + 1 + 2 * sidePadding;
    return wide > width - 2 ? sideways_->horizontalScrollBar()->sizeHint().height() : 0;
}

int PatchView::heightForWidth(int width) const {
    return int(std::lround(std::min(patchHeight(lines_, maxHeight_) + barHeight(width), maxHeight_)));
}

QSize PatchView::sizeHint() const {
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

void PatchView::resizeEvent(QResizeEvent* event) {
    const int bar = barHeight(width());
    // The inner area is as tall as its rows and bar, which leaves the scrolling down to the outer
    // one.
    sideways_->setFixedHeight(rowsHeight(lines_) + bar);
    body_->setMinimumHeight(rowsHeight(lines_) + bar + 2 * inset);
    QWidget::resizeEvent(event);
}

void PatchView::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    paintPanel(painter, rect(), 8, theme.color(Palette::code), theme.color(Palette::line));
}

} // namespace fb
