#pragma once
// The logo mark: two angular strokes filled with a blue gradient, `size` points wide.

#include <QWidget>

namespace fb {

class Mark : public QWidget {
public:
    explicit Mark(double size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fb
