/*
 * Remembers the outcome of a client's command under the client and command id, so that a repeated
 * id can be looked up together with the hash first stored for it. Each row carries the second of
 * its first save, and pruning by age goes by that time.
 */
#include "Store.hpp"

#include <cmath>
#include <limits>

namespace fb {

namespace {

constexpr std::int64_t secondsPerDay = 86400;

} // namespace

std::int64_t Store::nowSeconds() const {
    // Whole seconds since 1970, held within the 64-bit range.
    double seconds = std::floor(clock().unixSeconds());
    constexpr double upper = 9223372036854775807.0; // rounds to 2^63
    // Written as a negation so that NaN, which fails such comparisons, ends here too and does not
    // reach the cast, which is undefined for it.
    if (!(seconds > -upper)) return std::numeric_limits<std::int64_t>::min();
    if (seconds >= upper) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);
}

std::optional<std::pair<std::string, Receipt>> Store::receipt(const std::string& client, const UUID& id) {
    auto rows = db.run("SELECT hash, data FROM receipts WHERE client=? AND id=?",
                       {Bind::text(client), Bind::text(id.string())});
    if (rows.empty()) return std::nullopt;
    return std::pair{rows[0][0], decode<Receipt>(rows[0][1])};
}

void Store::save(const Receipt& receipt, const std::string& client, const std::string& hash) {
    db.run("INSERT INTO receipts VALUES(?,?,?,?,?) ON CONFLICT(client,id) DO UPDATE SET data=excluded.data",
           {Bind::text(client), Bind::text(receipt.id.string()), Bind::text(hash), Bind::text(json(receipt)),
            Bind::integer(nowSeconds())});
}

void Store::pruneReceipts(std::int64_t olderThan) {
    // Saturating: a span beyond the 64-bit range removes nothing (or, when negative, everything).
    std::int64_t span = 0, cut = 0;
    // With now at 10000000 and 30 days, span is 2592000 and cut 7408000; a receipt stamped exactly
    // at cut stays.
    if (__builtin_mul_overflow(olderThan, secondsPerDay, &span) ||
        __builtin_sub_overflow(nowSeconds(), span, &cut))
        cut = olderThan > 0 ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
    db.run("DELETE FROM receipts WHERE at<?", {Bind::integer(cut)});
}

} // namespace fb
