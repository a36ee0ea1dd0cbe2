#pragma once
// The new-task composer in the middle column: the empty state without projects, else the form (title in
// Expert mode, prompt, chip row with Start, the row of base, dependencies and model, the notices and the
// start plan). It renders the composer's view after every change of what it shows. A screen: it owns the
// composer's controller, which works on the model.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Composer.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace fb {

class ComposerMenuButton;
class FieldFrame;
class InkLabel;
class KitButton;
class NoticeList;
class PlanCard;
class PromptEdit;

class ComposerPage : public QWidget {
public:
    ComposerPage(AppModel& model, std::function<void()> openSettings, std::function<Date()> now = Date::now,
                 QWidget* parent = nullptr);

    Composer& composer() { return composer_; }
    /// Renders the view for the model and the composer's state now.
    void render();

    // The parts, for tests.
    bool showsEmptyState() const;
    PromptEdit* prompt() const { return prompt_; }
    QLineEdit* title() const { return title_; }
    QLineEdit* modelField() const { return modelField_; }
    KitButton* startButton() const { return start_; }
    KitButton* addButton() const { return add_; }
    ComposerMenuButton* projectMenu() const { return project_; }
    ComposerMenuButton* agentMenu() const { return agent_; }
    ComposerMenuButton* accessMenu() const { return access_; }
    ComposerMenuButton* limitMenu() const { return limit_; }
    ComposerMenuButton* baseMenu() const { return base_; }
    ComposerMenuButton* dependencyMenu() const { return dependencies_; }
    ComposerMenuButton* modelMenu() const { return modelMenu_; }
    NoticeList* notices() const { return notices_; }
    PlanCard* plan() const { return plan_; }

    /// Moves the keyboard focus to the prompt once the form shows.
    void focusPrompt();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeEmptyState();
    QWidget* makeForm();
    void choose(const ComposerAction& action);

    AppModel& model_;
    std::function<Date()> now_;
    Composer composer_;
    QStackedLayout* pages_;
    QWidget* empty_ = nullptr;
    QWidget* form_ = nullptr;
    // The empty state.
    InkLabel* emptyTitle_ = nullptr;
    InkLabel* emptyBody_ = nullptr;
    KitButton* add_ = nullptr;
    InkLabel* emptyHint_ = nullptr;
    // The form.
    InkLabel* heading_ = nullptr;
    FieldFrame* titleFrame_ = nullptr;
    QLineEdit* title_ = nullptr;
    PromptEdit* prompt_ = nullptr;
    ComposerMenuButton* project_ = nullptr;
    ComposerMenuButton* agent_ = nullptr;
    ComposerMenuButton* access_ = nullptr;
    ComposerMenuButton* limit_ = nullptr;
    KitButton* start_ = nullptr;
    QWidget* secondRow_ = nullptr;
    ComposerMenuButton* base_ = nullptr;
    ComposerMenuButton* dependencies_ = nullptr;
    ComposerMenuButton* modelMenu_ = nullptr;
    FieldFrame* modelFrame_ = nullptr;
    QLineEdit* modelField_ = nullptr;
    NoticeList* notices_ = nullptr;
    PlanCard* plan_ = nullptr;
    /// Sentences that speak of the time (an allowance read an hour ago, a reset) are told anew.
    QTimer clock_;
    Subscription followingModel_;
    Subscription followingComposer_;
};

} // namespace fb
