#pragma once
// A label in a colour of the theme, asked for at every paint.

#include <QLabel>

#include <functional>

namespace fb {

/// A plain-text label whose colour is asked for at every paint, so that it follows the appearance.
class InkLabel : public QLabel {
public:
    InkLabel(const QString& text, std::function<QColor()> ink, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> ink_;
};

} // namespace fb
