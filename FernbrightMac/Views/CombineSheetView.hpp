#pragma once
// The combine sheet: the project's finished tasks with changes as checkboxes, an optional name, and
// Combine for two to six of them.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QDialog>

#include <map>
#include <set>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace fb {

class KitButton;

class CombineSheetView : public QDialog {
public:
    explicit CombineSheetView(AppModel& model, QWidget* parent = nullptr);

    QCheckBox* box(const UUID& id) const;
    QLineEdit* name() const { return name_; }
    KitButton* combineButton() const { return combine_; }

protected:
    void reject() override;

private:
    void refresh();

    AppModel& model_;
    std::set<UUID> chosen_;
    QLabel* shortage_;
    QWidget* rowsBox_;
    QVBoxLayout* rows_;
    QLineEdit* name_;
    KitButton* cancel_;
    KitButton* combine_;
    std::map<UUID, QWidget*> widgets_;
    std::vector<UUID> order_;
    Subscription observing_;
};

} // namespace fb
