#pragma once
// The Checks pane: the task's last check run with its log, loaded again whenever the task or the run's
// state changes, and "Run Checks Again" for a result in review or accepted.

#include "FernbrightMac/Core/InspectorChecks.hpp"
#include "InspectorKit.hpp"

class QVBoxLayout;

namespace fb {

class CodeBlock;
class KitButton;

class ChecksPane : public InspectorPane {
public:
    ChecksPane(AppModel& model, bool embedded, QWidget* parent = nullptr);
    void present(const TaskRecord& task) override;
    PaneMessage* message() const { return message_; }
    CodeBlock* log() const { return log_; }
    KitButton* runAgain() const { return again_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();

    AppModel& model_;
    const bool embedded_;
    UUID task_;
    PaneMessage* message_;
    QWidget* details_;
    QVBoxLayout* fields_;
    QVBoxLayout* stack_;
    CodeBlock* log_ = nullptr;
    KitButton* again_;
    /// What the details show, to leave an unchanged run alone.
    std::vector<CheckField> shownFields_;
    std::string shownLog_;
    std::string logKey_;
};

} // namespace fb
