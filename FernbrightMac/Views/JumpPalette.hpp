#pragma once
// The jump palette sheet: a search field over at most 12 matching tasks; Return opens the first, a click
// opens its row, Escape closes.

#include "FernbrightMac/Core/AppModel.hpp"
#include "KeyedRows.hpp"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;

namespace fb {

class JumpPalette : public QDialog {
public:
    explicit JumpPalette(AppModel& model, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    /// The rows' tasks, top first.
    std::vector<UUID> shown() const;
    const KeyedRows& rows() const { return *rows_; }

protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void render();

    AppModel& model_;
    QLineEdit* field_;
    QScrollArea* list_;
    std::unique_ptr<KeyedRows> rows_;
    QLabel* none_;
    Subscription observing_;
};

} // namespace fb
