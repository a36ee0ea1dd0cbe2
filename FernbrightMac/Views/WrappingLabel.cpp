#include "WrappingLabel.hpp"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

/// Below this a wrapping label's lines would hold a word or two.
constexpr int narrowest = 120;

} // namespace

WrappingLabel::WrappingLabel(std::function<QColor()> ink, QWidget* parent)
    : InkLabel({}, std::move(ink), parent) {
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingLabel::sizeHint() const {
    QFontMetricsF metrics(font());
    int widest = 0;
    for (const auto& line : text().split('\n'))
        widest = std::max(widest, int(std::ceil(metrics.horizontalAdvance(line))) + 1);
    return {widest, heightForWidth(widest)};
}

QSize WrappingLabel::minimumSizeHint() const {
    // The height comes from `heightForWidth` at the width the label gets; a minimum taken at the
    // narrowest width would hold a scroll view's page taller than its content.
    const auto hint = sizeHint();
    return {std::min(hint.width(), narrowest), hint.height()};
}

} // namespace fb
