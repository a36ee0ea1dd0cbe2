#pragma once
// The settings window's tab bar: one button per tab, its symbol above its title, the chosen one filled.

#include "FernbrightMac/Core/SettingsTabs.hpp"

#include <QWidget>

#include <array>
#include <functional>

class QAbstractButton;

namespace fb {

class SettingsTabBar : public QWidget {
public:
    explicit SettingsTabBar(QWidget* parent = nullptr);

    void render(SettingsTab chosen);
    std::function<void(SettingsTab)> picked;
    QAbstractButton* button(SettingsTab tab) const { return buttons_[std::size_t(tab)]; }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();

    std::array<QAbstractButton*, 5> buttons_{};
};

} // namespace fb
