#pragma once
// The hairline separator.

#include <QWidget>

namespace fb {

/// A 1-point line in the line colour, as long as it is offered.
class Hairline : public QWidget {
public:
    explicit Hairline(bool vertical = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fb
