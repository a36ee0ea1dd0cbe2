#pragma once
// One Mine group's row: title, five-dot track, status and clock, and in Pro and Expert modes its
// project, agents and round; its menu stops, resumes or deletes the group.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/MineRow.hpp"
#include "RowFill.hpp"

#include <functional>

class QLabel;

namespace fb {

class ElidedLabel;

/// Five capsules 9 × 3 points, 3 apart.
class MineTrack : public QWidget {
public:
    explicit MineTrack(QWidget* parent = nullptr);
    void setInks(const std::array<Ink, 5>& inks);
    QSize sizeHint() const override { return {57, 3}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<Ink, 5> inks_{};
};

class MineRowWidget : public RowFill {
public:
    MineRowWidget(AppModel& model, Desktop& desktop, std::function<Date()> now, QWidget* parent = nullptr);

    void present(const MineGroup& group, const MineRowView& view);
    const MineGroup& group() const { return group_; }
    QString clockText() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void tick();
    void retranslate();

    AppModel& model_;
    Desktop& desktop_;
    std::function<Date()> now_;
    MineGroup group_;
    std::optional<MineRowView> view_;
    ElidedLabel* title_;
    MineTrack* track_;
    ElidedLabel* status_;
    ElidedLabel* clock_;
    ElidedLabel* detail_;
};

} // namespace fb
