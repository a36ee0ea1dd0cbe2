#include "KeyedRows.hpp"

namespace fb {

void KeyedRows::finish(std::vector<std::string> order) {
    for (auto entry = rows_.begin(); entry != rows_.end();)
        if (entry->second.named == pass_) {
            ++entry;
        } else {
            drop(entry->second.row);
            entry = rows_.erase(entry);
        }
    // Only a row out of place moves; the others keep their place in the layout.
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto* row = rows_.at(order[i]).row;
        const int at = first_ + int(i);
        if (auto* item = layout_.itemAt(at); item && item->widget() == row) continue;
        layout_.removeWidget(row);
        layout_.insertWidget(at, row);
    }
    order_ = std::move(order);
}

void KeyedRows::drop(QWidget* row) {
    layout_.removeWidget(row);
    row->hide();
    // Later: the row may be the one whose click led here.
    row->deleteLater();
}

} // namespace fb
