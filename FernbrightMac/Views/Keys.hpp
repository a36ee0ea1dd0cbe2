#pragma once
// The keyboard-shortcut hint.

#include "InkLabel.hpp"

namespace fb {

/// A shortcut shown as given, in 11-point monospaced text at 0.75 opacity.
class Keys : public InkLabel {
public:
    explicit Keys(const QString& text, QWidget* parent = nullptr);
};

} // namespace fb
