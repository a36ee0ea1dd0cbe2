#include "KeyedRows.hpp"

#include <set>

namespace fb {

void KeyedRows::finish(std::vector<std::string> order) {
    std::set<std::string> named;
    std::erase_if(order, [&named](const std::string& key) { return !named.insert(key).second; });
    for (auto row = rows_.begin(); row != rows_.end();)
        if (named.contains(row->first)) {
            ++row;
        } else {
            drop(row->second);
            row = rows_.erase(row);
        }
    // Only a row out of place moves; the others keep their place in the layout.
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto* row = rows_.at(order[i]);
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
