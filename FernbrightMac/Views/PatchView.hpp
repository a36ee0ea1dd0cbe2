#pragma once
// A unified diff in a bordered box: one 17-point row a line (at most 2500), added and removed lines on
// soft bands, headers dimmed; the text scrolls sideways while the bands stay, and the box scrolls down
// only when its rows are taller than its greatest height.

#include <QWidget>

class QScrollArea;

namespace fb {

class StyledText;

class PatchView : public QWidget {
public:
    PatchView(const QString& patch, double maxHeight, QWidget* parent = nullptr);

    StyledText* text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    /// The rows' height and the padding, and a sideways scroll bar when a line is wider than the box.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int barHeight(int width) const;

    StyledText* text_;
    QScrollArea* sideways_;
    QWidget* body_;
    std::size_t lines_;
    double maxHeight_;
};

} // namespace fb
