#pragma once
// The page the main window shows until the background service is on: why it helps, the way to turn it
// on (or to the settings that approve it), the way to run inside the app instead, and what went wrong.
// Return acts on the button that has the focus, else on the way on, which has the focus when the page shows.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace fb {

class KitButton;

class OnboardingPage : public QWidget {
public:
    explicit OnboardingPage(AppModel& model, QWidget* parent = nullptr);

    void render();
    KitButton* primaryButton() const { return primary_; }
    QPushButton* insideButton() const { return inside_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppModel& model_;
    QLabel* title_;
    QLabel* explanation_;
    KitButton* primary_;
    QPushButton* inside_;
    QLabel* banner_;
    Subscription observing_;
};

} // namespace fb
