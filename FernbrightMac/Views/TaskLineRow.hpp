#pragma once
// One task on one clickable line, as the jump palette and the tray panel list it: the stage bar, the
// title, and the status in its ink. It holds the line's view, never the task.

#include "FernbrightMac/Core/TaskRow.hpp"
#include "RowFill.hpp"

#include <optional>

namespace fb {

class ElidedLabel;
class MiniFern;

class TaskLineRow : public RowFill {
public:
    /// `height` high, `inset` in from both sides, at least `gap` more between the title and the status.
    TaskLineRow(int height, int inset, int gap, QWidget* parent = nullptr);

    /// Draws again only what differs from the line shown.
    void render(const TaskLine& line);
    const std::optional<TaskLine>& line() const { return line_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::optional<TaskLine> line_;
    MiniFern* fern_;
    ElidedLabel* title_;
    ElidedLabel* status_;
};

} // namespace fb
