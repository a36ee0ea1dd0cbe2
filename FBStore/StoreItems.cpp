/*
 * Keeps timeline items as JSON rows beside the columns the queries select by. Each write raises
 * the store's change counter and stamps the row with it, so a reader that passes the last version
 * it saw gets what was written since. Row ids double as the sequence numbers by which items are
 * ordered and paged.
 */
#include "Store.hpp"

#include <algorithm>
#include <charconv>

namespace fb {

TimelineItem Store::put(TimelineItem item) {
    // One transaction, so that no row is left behind without its data.
    return db.transaction([&] {
        item.version = bump();
        if (item.seq == 0) {
            // The empty text holds the place until the row id is known, so that the JSON below is
            // made from an item that already has its seq.
            db.run("INSERT INTO items(task, version, data) VALUES(?,?,'')",
                   {Bind::text(item.taskID.string()), Bind::integer(item.version)});
            item.seq = db.lastInsertRowID();
        }
        db.run("UPDATE items SET version=?, data=? WHERE seq=?",
               {Bind::integer(item.version), Bind::text(json(item)), Bind::integer(item.seq)});
        return item;
    });
}

std::vector<TimelineItem> Store::items(const UUID& task, std::int64_t after) {
    return decodeRows<TimelineItem>("items",
                                    "SELECT seq, data FROM items WHERE task=? AND version>? ORDER BY seq",
                                    {Bind::text(task.string()), Bind::integer(after)});
}

std::vector<TimelineItem> Store::items(const UUID& task, std::int64_t before, std::int64_t limit) {
    // Pages are a few hundred items long.
    constexpr std::int64_t usualPage = 1000;
    // Of seqs 10, 20, 30 and 40, before 40 with limit 2 reads 30, 20 and returns 20, 30. The clamp
    // sizes the reservation alone and keeps a negative limit from turning into a huge size.
    auto page = decodeRows<TimelineItem>(
        "items", "SELECT seq, data FROM items WHERE task=? AND seq<? ORDER BY seq DESC LIMIT ?",
        {Bind::text(task.string()), Bind::integer(before), Bind::integer(limit)},
        static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, usualPage)));
    std::reverse(page.begin(), page.end());
    return page;
}

std::vector<TimelineItem> Store::openItems(const UUID& task) {
    return decodeRows<TimelineItem>(
        "items",
        "SELECT seq, data FROM items WHERE task=? AND json_extract(data, '$.status')='running' ORDER BY seq",
        {Bind::text(task.string())});
}

std::int64_t Store::itemCount(const UUID& task) {
    auto text =
        db.scalar("SELECT count(*) FROM items WHERE task=?", {Bind::text(task.string())}).value_or("");
    std::int64_t count = 0;
    std::from_chars(text.data(), text.data() + text.size(), count);
    return count;
}

} // namespace fb
