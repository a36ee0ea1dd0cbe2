#pragma once
// The page the main window shows while the engine does not answer: the failure, "Try Again", and the
// restart of the background service where the service manager can restart it.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace fb {

class KitButton;

class UnreachablePage : public QWidget {
public:
    explicit UnreachablePage(AppModel& model, QWidget* parent = nullptr);

    void render();

protected:
    void changeEvent(QEvent* event) override;

private:
    /// Renders, and asks again whether the service can be restarted while the engine does not answer.
    void follow();

    AppModel& model_;
    QLabel* title_;
    QLabel* failureText_;
    KitButton* retry_;
    QPushButton* restart_;
    Subscription observing_;
};

} // namespace fb
