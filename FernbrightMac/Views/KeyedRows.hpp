#pragma once
// The rows of a list, kept by key: a pass names the rows to show in order; a new key makes its row, a
// kept one is handed back to be updated in place, a moved one moves, and one not named is removed. Rows
// that stay in order are not touched, so a pass that changes nothing draws nothing again as long as each
// row's own update leaves an unchanged row alone.

#include <QBoxLayout>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace fb {

class KeyedRows {
    struct Entry {
        QWidget* row = nullptr;
        /// The pass that named it last.
        std::uint64_t named = 0;
    };

public:
    /// The rows sit in `layout` from position `first` on; the layout's items before and after them are
    /// its owner's.
    explicit KeyedRows(QBoxLayout& layout, int first = 0) : layout_(layout), first_(first) {}
    KeyedRows(const KeyedRows&) = delete;
    KeyedRows& operator=(const KeyedRows&) = delete;

    /// One reconciliation: rows are named with `row` in the order they show; the pass ends when it is
    /// destroyed.
    class Pass {
    public:
        explicit Pass(KeyedRows& rows) : rows_(rows) { ++rows_.pass_; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        ~Pass() { rows_.finish(std::move(order_)); }

        /// The row under `key`: the kept one when it is a `W`, else one that `make` returns. A key named
        /// twice in a pass shows once, where it was named first.
        template <class W, class Make> W& row(const std::string& key, Make make) {
            auto& entry = rows_.rows_[key];
            if (entry.named != rows_.pass_) {
                entry.named = rows_.pass_;
                order_.push_back(key);
            }
            if (entry.row) {
                if (auto* kept = dynamic_cast<W*>(entry.row)) return *kept;
                rows_.drop(entry.row);
            }
            W* made = make();
            ++rows_.made_;
            entry.row = made;
            return *made;
        }

    private:
        KeyedRows& rows_;
        std::vector<std::string> order_;
    };

    Pass pass() { return Pass(*this); }

    /// The keys shown, in order.
    const std::vector<std::string>& keys() const { return order_; }
    /// The row under the key; none when it is not shown.
    QWidget* find(const std::string& key) const {
        auto found = rows_.find(key);
        return found == rows_.end() ? nullptr : found->second.row;
    }
    /// How many rows were made since the list began.
    std::size_t made() const { return made_; }

private:
    void finish(std::vector<std::string> order);
    void drop(QWidget* row);

    QBoxLayout& layout_;
    const int first_;
    std::unordered_map<std::string, Entry> rows_;
    std::vector<std::string> order_;
    std::size_t made_ = 0;
    std::uint64_t pass_ = 0;
};

} // namespace fb
