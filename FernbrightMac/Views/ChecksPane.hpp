#pragma once
// The Checks pane: the task's last check run with its log, loaded again whenever the task or the run's
// state changes, and "Run Checks Again" for a result in review or accepted.

#include "FernbrightMac/Core/ChecksPaneView.hpp"
#include "PaneMessage.hpp"

#include <functional>

class QVBoxLayout;

namespace fb {

class CodeBlock;
class KitButton;

class ChecksPane : public QWidget {
public:
    explicit ChecksPane(bool embedded, QWidget* parent = nullptr);
    void render(const ChecksPaneView& view);
    /// "Run Checks Again" was clicked.
    std::function<void()> rerun;
    /// The run's log is wanted afresh: it came into view, or the run changed while in view.
    std::function<void()> logWanted;

    PaneMessage* message() const { return message_; }
    CodeBlock* log() const { return log_; }
    KitButton* runAgain() const { return again_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();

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
