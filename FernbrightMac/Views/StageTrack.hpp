#pragma once
// Where a record stands: a row of dots joined by bars with a label under each dot; the task's own
// four-stop track; and the compact bar of the list rows.

#include "FernbrightMac/Core/FernTrackView.hpp"
#include "FernbrightMac/Core/Palette.hpp"

#include <QWidget>

#include <optional>
#include <vector>

namespace fb {

class Pulse;

class StageTrack : public QWidget {
public:
    explicit StageTrack(QWidget* parent = nullptr);

    /// `names` and `here` already translated; stops before `stage` are reached, after it ahead.
    void setStops(std::vector<QString> names, int stage, Tone tone, bool live, QString here);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double barLength() const;
    double naturalLabelWidth(int stop) const;
    /// How wide each stop's label is shown in a track `width` wide; a wider one is cut with an ellipsis.
    std::vector<double> labelWidths(double width) const;
    QRectF dotRect(int stop) const;

    std::vector<QString> names_;
    int stage_ = 0;
    Tone tone_ = Tone::accent;
    QString here_;
    Pulse* pulse_;
    double dotOpacity_ = 1.0;
};

/// The four stops of one task (Start, Run, Verify, Review), one accessibility element.
class FernTrack : public StageTrack {
public:
    explicit FernTrack(QWidget* parent = nullptr);

    /// Shows the view, translated now; a view equal to the shown one changes nothing.
    void render(const FernTrackView& view);
    const std::optional<FernTrackView>& view() const { return view_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void translate();

    std::optional<FernTrackView> view_;
};

/// Four short segments, 57 × 3 points, for the rows of lists.
class MiniFern : public QWidget {
public:
    explicit MiniFern(QWidget* parent = nullptr);

    /// The stop reached (0 to 3) and the tone of the current one; draws again only on a change.
    void set(int stage, Tone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int stage_ = 0;
    Tone tone_ = Tone::accent;
};

} // namespace fb
