#pragma once
// A switch: a pill with a knob, filled with the accent while on. Clicking it only asks for the other
// position; it moves when `render` shows the new value.

#include <QAbstractButton>

#include <functional>

namespace fb {

class Toggle : public QAbstractButton {
public:
    explicit Toggle(QWidget* parent = nullptr);

    void render(bool on);
    /// The position the user asked for.
    std::function<void(bool)> flipped;

    QSize sizeHint() const override { return {32, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fb
