#pragma once
// One Mine group's row: title, five-dot track, status and clock, and in Pro and Expert modes its
// project, agents and round; the list gives it its menu, which stops, resumes or deletes the group.

#include "FernbrightMac/Core/MineRow.hpp"
#include "ListRow.hpp"

namespace fb {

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

class MineRowWidget : public ListRow {
public:
    explicit MineRowWidget(std::function<Date()> now, QWidget* parent = nullptr);

    void render(const MineRowView& view);
    const std::optional<MineRowView>& view() const { return view_; }

protected:
    void retranslate() override;

private:
    std::optional<MineRowView> view_;
    MineTrack* track_;
    ElidedLabel* detail_;
};

} // namespace fb
