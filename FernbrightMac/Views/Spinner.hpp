#pragma once
// The small progress spinner of work under way: an arc that turns while it is on screen, and stands
// still under reduce motion.

#include <QTimer>
#include <QWidget>

namespace fb {

class Spinner : public QWidget {
public:
    /// `size` is the spinner's side in points.
    explicit Spinner(int size = 12, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    QTimer timer_;
};

} // namespace fb
