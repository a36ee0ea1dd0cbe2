#pragma once
// The pairing sheet's six-digit field.

#include <QLineEdit>

#include <functional>

namespace fb {

/// The six-digit field: monospaced on the code background, its border warm while it has the focus.
class DigitField : public QLineEdit {
public:
    explicit DigitField(QWidget* parent = nullptr);
    std::function<void(bool)> focusChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace fb
