#pragma once
// The Mine setup sheet, 760 wide: the header, the prompt, the team table with one row per seat, the
// three choices, the problem line, Cancel (Escape) and Start Mining (Ctrl+Return). A screen: it owns the
// setup's controller and renders after every change of it or of the app model.

#include "FernbrightMac/Core/MineSetupView.hpp"
#include "KeyedRows.hpp"

#include <QDialog>

#include <array>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace fb {

class ElidedLabel;
class Chip;
class KitButton;
class PromptEdit;
class SetupChoiceChip;
class StyledText;

class MineSetupSheet : public QDialog {
public:
    MineSetupSheet(AppModel& model, KeyValueStore& defaults, QWidget* parent = nullptr);
    ~MineSetupSheet() override;

    MineSetup& setup() { return setup_; }
    PromptEdit* prompt() const { return prompt_; }
    const KeyedRows& rows() const { return *rows_; }
    Chip* addMinerButton() const { return addMiner_; }
    KitButton* startButton() const { return start_; }
    /// The problem line's text; empty while it is hidden.
    QString problem() const;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void changeEvent(QEvent* event) override;

private:
    class SeatRowWidget;
    void render();
    /// Sets the texts that are the same whatever the setup.
    void retranslate();
    QWidget* table();

    AppModel& model_;
    MineSetup setup_;
    QLabel* title_;
    StyledText* explanation_;
    PromptEdit* prompt_;
    std::array<QLabel*, 5> headers_{};
    std::unique_ptr<KeyedRows> rows_;
    Chip* addMiner_;
    ElidedLabel* minersNote_;
    SetupChoiceChip* project_;
    SetupChoiceChip* reports_;
    SetupChoiceChip* access_;
    QWidget* problemLine_;
    StyledText* problemText_;
    KitButton* cancel_;
    KitButton* start_;
    Subscription followingModel_;
    Subscription followingSetup_;
};

} // namespace fb
