/*
 * Lays out a warning mark, a wrapped sentence and two link-like buttons, and keeps the row tall
 * enough for the sentence at its current width. `render` stores the view and fills the widgets
 * from it; a language change sets the button titles again and renders the stored view, whose text
 * is translated at that point. Changes to the row's width, the wording or the buttons on show end
 * in `placeLinks`, which picks the links' place and the row's minimum height.
 */
#include "Banner.hpp"

#include "ElidedLabel.hpp"
#include "ReadingColumn.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace fb {

namespace {

/// The least width the sentence keeps beside the links; below it they go under the sentence.
constexpr int sentenceWidth = 280;

} // namespace

Banner::Banner(QWidget* parent) : QWidget(parent) {
    auto& theme = Theme::shared();
    row_ = new QWidget;
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, Space::m, 0, Space::m);
    rowLayout_->setSpacing(Space::m);
    mark_ = new ElidedLabel(theme.symbolFont(TextSize::body), Ink::bad);
    mark_->setText(symbolText("exclamationmark.triangle"));
    mark_->setKeepsWidth(true);
    text_ = plainLabel({}, 12);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto linkButton = [&theme] {
        auto* button = new QPushButton;
        button->setFlat(true);
        button->setFont(theme.font(TextSize::label));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet("QPushButton { border: none; color: palette(link); } QPushButton:focus { "
                              "text-decoration: underline; }");
        return button;
    };
    start_ = linkButton();
    dismiss_ = linkButton();
    links_ = new QWidget;
    linksLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, links_);
    linksLayout_->setContentsMargins(0, 0, 0, 0);
    linksLayout_->setSpacing(Space::m);
    linksLayout_->addWidget(start_, 0, Qt::AlignLeft);
    linksLayout_->addWidget(dismiss_, 0, Qt::AlignLeft);
    linksLayout_->addStretch(1);
    body_ = new QVBoxLayout;
    body_->setSpacing(Space::xs);
    body_->addWidget(text_);
    rowLayout_->addWidget(mark_, 0, Qt::AlignTop);
    rowLayout_->addLayout(body_, 1);
    rowLayout_->addWidget(links_, 0, Qt::AlignTop);
    // The width that counts is the row's, not the banner's, so the row's own resizes are watched.
    row_->installEventFilter(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(onColumn(row_));
    // The callback is looked up at the click, so it may be set after construction; while it is
    // empty a click does nothing.
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (onDismiss) onDismiss();
    });
    connect(start_, &QPushButton::clicked, this, [this] {
        if (onStart) onStart();
    });
    retranslate();
    render({});
}

// Without a text the label keeps its last sentence, so `text()` still returns that while the
// banner is hidden. The start button is shown or hidden before `placeLinks`, which measures the
// links.
void Banner::render(const BannerView& view) {
    view_ = view;
    setVisible(view.text.has_value());
    start_->setVisible(view.offersStart);
    if (view.text) text_->setText(qs(trText(*view.text)));
    placeLinks();
}

QString Banner::text() const {
    return text_->text();
}

void Banner::retranslate() {
    start_->setText(qs(fb::tr("Start the Background Service")));
    dismiss_->setText(qs(fb::tr("Dismiss")));
    placeLinks();
}

void Banner::placeLinks() {
    // The links side by side take this much; under the sentence they go one a line where they must.
    linksLayout_->setDirection(QBoxLayout::LeftToRight);
    // Measured only after the direction is reset: links still stacked from an earlier pass would
    // give a narrower hint.
    const int links = links_->sizeHint().width();
    const int mark = mark_->sizeHint().width() + Space::m;
    // With a mark of 30, links of 200 and a gap of 10, say, a row 520 wide just fits them beside,
    // leaving the sentence 280; at 519 they go under it and the sentence gets 489.
    const bool beside = row_->width() >= mark + sentenceWidth + Space::m + links;
    const int sentence = row_->width() - mark - (beside ? Space::m + links : 0);
    if (!beside && links > sentence) linksLayout_->setDirection(QBoxLayout::TopToBottom);
    // The row layout itself tells where the links are now, so they move only when their place
    // changes.
    if (beside != (rowLayout_->indexOf(links_) >= 0)) {
        if (beside) {
            body_->removeWidget(links_);
            rowLayout_->addWidget(links_, 0, Qt::AlignTop);
        } else {
            rowLayout_->removeWidget(links_);
            body_->addWidget(links_);
        }
    }
    // The wrapped sentence's height, which the column's layout does not ask the banner for.
    int body = text_->heightForWidth(std::max(sentence, 1));
    if (!beside) body += body_->spacing() + links_->sizeHint().height();
    const auto margins = rowLayout_->contentsMargins();
    row_->setMinimumHeight(
        margins.top() + margins.bottom() +
        std::max({body, mark_->sizeHint().height(), beside ? links_->sizeHint().height() : 0}));
}

// Setting the minimum height may resize the row again; the placing depends on its width and not
// its height, so that second pass comes to the same result.
bool Banner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == row_ && event->type() == QEvent::Resize) placeLinks();
    return QWidget::eventFilter(watched, event);
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::badSoft));
}

void Banner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        render(view_);
    }
    QWidget::changeEvent(event);
}

} // namespace fb
