#pragma once
// The Projects tab: a section per project with its check and setup commands and its removal, and the
// button that adds a repository.

#include "FernbrightMac/Core/SettingsProjects.hpp"
#include "FernbrightMac/Core/Subscription.hpp"
#include "KeyedRows.hpp"
#include "SettingsPane.hpp"

#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace fb {

class KitButton;
class NoteLabel;

class SettingsProjectsPane : public SettingsPane {
public:
    SettingsProjectsPane(AppModel& model, Localizer& localizer, QWidget* parent = nullptr);

    void appear() override;
    void disappear() override;
    ProjectSettings& settings() { return settings_; }
    /// The open removal question, if any.
    QMessageBox* question() const { return question_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    /// `force`: the fields were refilled from the model, so they show it even while being typed in.
    void render(bool force = false);
    void ask(const RemovalView& removal);

    AppModel& model_;
    Localizer& localizer_;
    ProjectSettings settings_;
    NoteLabel* empty_;
    std::unique_ptr<KeyedRows> sections_;
    KitButton* add_;
    QPointer<QMessageBox> question_;
    Subscription observing_;
};

} // namespace fb
