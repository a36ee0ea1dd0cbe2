#pragma once
// The rows' background: the selected fill, the hover fill, an optional outline, in a rounded rectangle
// of radius 8 that is also where clicks count.

#include <QWidget>

#include <functional>

namespace fb {

class RowFill : public QWidget {
public:
    explicit RowFill(bool outlined, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool hovering() const { return hovering_; }
    /// Called for a click inside the rounded rectangle.
    std::function<void()> onClick;
    /// Hovers only while the pointer is over the row: a menu or dialog that took the pointer sends no leave.
    void recheckHover();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    /// A row that moves under a resting pointer (the list changed around it) hovers by where it is now.
    void moveEvent(QMoveEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool inside(QPointF point) const;

    bool outlined_;
    bool selected_ = false;
    bool hovering_ = false;
};

} // namespace fb
