#include "LaidText.hpp"

#include <algorithm>

namespace fb {

namespace {

constexpr QChar firstStrongIsolate(0x2068);
constexpr QChar popDirectionalIsolate(0x2069);
constexpr QChar zeroWidthSpace(0x200B);
constexpr QChar zeroWidthJoiner(0x200D);

bool isBidiControl(QChar c) {
    const auto u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

/// Whether a break may go before `c`, after `before`: never inside a surrogate pair, before a mark or
/// around a joiner, so no character is cut.
bool breaksBefore(QChar before, QChar c) {
    return !c.isLowSurrogate() && !c.isMark() && c != zeroWidthJoiner && before != zeroWidthJoiner;
}

} // namespace

LaidText::LaidText(const QString& text) {
    const bool isolates = std::any_of(text.begin(), text.end(), isBidiControl);
    laid_.reserve(text.size() + (isolates ? 2 : 0));
    const auto add = [this](QChar c) {
        added_.push_back(int(laid_.size()));
        laid_ += c;
    };
    if (isolates) add(firstStrongIsolate);
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == QChar::LineSeparator) {
            if (isolates) add(popDirectionalIsolate);
            laid_ += QChar(QChar::LineSeparator);
            if (isolates) add(firstStrongIsolate);
            run = 0;
            continue;
        }
        if (c.isSpace() || c == zeroWidthSpace) {
            run = 0;
        } else if (++run > longestRun && breaksBefore(text[i - 1], c)) {
            add(zeroWidthSpace);
            run = 1;
        }
        laid_ += c == u'\r' ? zeroWidthSpace : c;
    }
    if (isolates) add(popDirectionalIsolate);
}

int LaidText::toLayout(int at) const {
    // Added units before the text's position: each added one stands at its layout position, and the
    // k-th of them has k added units before it.
    int lo = 0, hi = int(added_.size());
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (added_[mid] - mid <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    return at + lo;
}

int LaidText::fromLayout(int at) const {
    const auto before = std::lower_bound(added_.begin(), added_.end(), at) - added_.begin();
    return at - int(before);
}

} // namespace fb
