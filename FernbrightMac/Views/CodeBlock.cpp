/*
 * Decides once, in the constructor, whether the block scrolls at a fixed height or grows with its
 * wrapped lines. That choice goes to the inner view and steers the size policy, the size hint and
 * the jump to the end in showEvent(). It is not made again when the width changes.
 */
#include "CodeBlock.hpp"

#include "FernbrightMac/Core/Layout.hpp"
#include "FittedText.hpp"
#include "Panel.hpp"
#include "Theme.hpp"

#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

namespace {

constexpr int padding = Space::m;

} // namespace

CodeBlock::CodeBlock(const QString& text, std::optional<double> maxHeight, QWidget* parent)
    : QWidget(parent), scrolls_(maxHeight && codeBlockEstimate(text.toStdString()) > *maxHeight) {
    view_ = new FittedText(scrolls_, this);
    auto* layout = new QVBoxLayout(this);
    // Keeps the view one point inside the border; the 2 in heightForWidth() stands for these
    // margins, so the two change together.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(view_);
    view_->document()->setDocumentMargin(padding);
    view_->document()->setDefaultFont(Theme::shared().font(TextSize::label, QFont::Normal, true));
    // An empty block still has one line's height.
    view_->setPlainText(text.isEmpty() ? QStringLiteral(" ") : text);
    if (scrolls_) {
        setFixedHeight(int(std::lround(*maxHeight)));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

int CodeBlock::heightForWidth(int width) const {
    return view_->heightForWidth(width - 2) + 2;
}

QSize CodeBlock::sizeHint() const {
    // height() is the fixed height set in the constructor.
    if (scrolls_) return {QWidget::sizeHint().width(), height()};
    return {400, heightForWidth(400)};
}

void CodeBlock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opens with the end of the text in view.
    if (scrolls_) view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void CodeBlock::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    paintPanel(painter, rect(), 8, theme.color(Palette::code), theme.color(Palette::line));
}

} // namespace fb
