#pragma once
// The Details pane: the task's recorded facts as labelled rows under small titles, and links that select
// the tasks it depends on or combines. Sections and their rows are kept by key, so a poll that changes one
// value redraws that value alone.

#include "FernbrightMac/Core/DetailsPaneView.hpp"
#include "KeyedRows.hpp"

#include <QWidget>

#include <functional>
#include <memory>

namespace fb {

class DetailsPane : public QWidget {
public:
    explicit DetailsPane(bool embedded, QWidget* parent = nullptr);
    void render(const DetailsPaneView& view);
    /// A link to another task was clicked.
    std::function<void(const UUID& task)> linked;
    const DetailsPaneView& shown() const { return shown_; }

private:
    std::unique_ptr<KeyedRows> sections_;
    DetailsPaneView shown_;
};

} // namespace fb
