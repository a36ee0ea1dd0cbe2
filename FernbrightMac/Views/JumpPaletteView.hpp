#pragma once
// The jump palette sheet: a search field over at most 12 matching tasks; Return opens the first, a click
// opens its row, Escape closes.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QDialog>

#include <map>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace fb {

class JumpPaletteView : public QDialog {
public:
    explicit JumpPaletteView(AppModel& model, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    /// The rows' tasks, top first.
    std::vector<UUID> shown() const { return order_; }
    QWidget* row(const UUID& id) const;

protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    QLineEdit* field_;
    QScrollArea* list_;
    QVBoxLayout* rows_;
    QLabel* none_;
    std::map<UUID, QWidget*> widgets_;
    std::vector<UUID> order_;
    Subscription observing_;
};

} // namespace fb
