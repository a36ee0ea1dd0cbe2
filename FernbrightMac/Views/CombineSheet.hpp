#pragma once
// The combine sheet: the project's finished tasks with changes as checkboxes, an optional name, and
// Combine for two to six of them.

#include "FernbrightMac/Core/AppModel.hpp"
#include "KeyedRows.hpp"

#include <QDialog>

#include <memory>
#include <set>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace fb {

class KitButton;

class CombineSheet : public QDialog {
public:
    explicit CombineSheet(AppModel& model, QWidget* parent = nullptr);

    QCheckBox* box(const UUID& id) const;
    const KeyedRows& rows() const { return *rows_; }
    QLineEdit* name() const { return name_; }
    KitButton* combineButton() const { return combine_; }

protected:
    void reject() override;

private:
    void render();

    AppModel& model_;
    std::set<UUID> chosen_;
    QLabel* shortage_;
    QWidget* rowsBox_;
    std::unique_ptr<KeyedRows> rows_;
    QLineEdit* name_;
    KitButton* cancel_;
    KitButton* combine_;
    Subscription observing_;
};

} // namespace fb
