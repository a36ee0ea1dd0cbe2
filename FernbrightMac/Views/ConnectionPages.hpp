/*
 * Declares three separate widgets that each set their texts again when the language changes.
 * Onboarding and the unreachable page hold a reference to the model, which must outlive them, and
 * are fed through `present`; the connecting page needs neither.
 */
#pragma once
// The pages the main window shows before it knows the engine: onboarding, an engine that does not
// answer, and connecting.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace fb {

class KitButton;

class OnboardingPage : public QWidget {
public:
    explicit OnboardingPage(AppModel& model, QWidget* parent = nullptr);

    void present(bool waitingForApproval);
    KitButton* primaryButton() const { return primary_; }
    QPushButton* insideButton() const { return inside_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppModel& model_;
    // The last value given to `present`, used again when the banner or the language changes.
    bool waiting_ = false;
    QLabel* title_;
    QLabel* explanation_;
    KitButton* primary_;
    QPushButton* inside_;
    QLabel* banner_;
    // Held as a member so the observation of the banner lasts as long as the page.
    Subscription observing_;
};

class UnreachablePage : public QWidget {
public:
    explicit UnreachablePage(AppModel& model, QWidget* parent = nullptr);

    void present(const std::string& failure);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    AppModel& model_;
    // The failure as given, before translation.
    std::string failure_;
    QLabel* title_;
    QLabel* failureText_;
    KitButton* retry_;
    QPushButton* restart_;
};

class ConnectingPage : public QWidget {
public:
    explicit ConnectingPage(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* label_;
};

} // namespace fb
