#pragma once
// One limit of the settings: its title with the value, and the buttons that lower and raise it by its
// step.

#include "FernbrightMac/Core/SettingsGeneral.hpp"

#include <QWidget>

#include <functional>

class QLabel;

namespace fb {

class KitButton;

class Stepper : public QWidget {
public:
    explicit Stepper(QWidget* parent = nullptr);

    void render(const LimitRow& row);
    /// +1 or -1.
    std::function<void(int)> stepped;

private:
    QLabel* title_;
    KitButton* down_;
    KitButton* up_;
};

} // namespace fb
