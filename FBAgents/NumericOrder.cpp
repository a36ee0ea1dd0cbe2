/*
 * Compares UTF-8 names through an ICU root-locale collator with numeric collation, and falls back
 * to plain byte order when ICU reports a failure.
 */
#include "NumericOrder.hpp"

#include <unicode/coll.h>

#include <memory>

namespace fb {

namespace {

std::unique_ptr<icu::Collator> makeCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

} // namespace

int numericCompare(std::string_view a, std::string_view b) {
    // A collator is not safe to share between threads without locking; each thread keeps its own.
    thread_local const std::unique_ptr<icu::Collator> collator = makeCollator();
    // A failed creation is kept as null and not retried on this thread. Byte order then applies,
    // which puts "log-10" before "log-9".
    if (!collator) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                       icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b);
    return order == UCOL_LESS ? -1 : order == UCOL_GREATER ? 1 : 0;
}

} // namespace fb
