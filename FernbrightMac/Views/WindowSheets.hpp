#pragma once
// The main window's sheets and dialogs, each shown while its field of the model is set and clearing the
// field when it closes: the jump palette, the combine sheet, the Mine setup sheet, the delete dialogs and the
// rename alert.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/SettingsStore.hpp"

#include <QDialog>
#include <QPointer>

namespace fb {

class ModelChanges;

class WindowSheets : public QObject {
public:
    WindowSheets(AppModel& model, QWidget& window);

    QDialog* palette() const { return palette_; }
    QDialog* combine() const { return combine_; }
    QDialog* mining() const { return mining_; }
    QDialog* dialog() const { return dialog_; }

private:
    /// Opens or closes the sheets whose fields changed.
    void render(const ModelChanges& changes);
    void deleteTaskDialog(const TaskRecord& task);
    void deleteGroupDialog(const MineGroup& group);
    void renameDialog(const TaskRecord& task);

    AppModel& model_;
    QWidget& window_;
    QPointer<QDialog> palette_;
    QPointer<QDialog> combine_;
    QPointer<QDialog> mining_;
    /// Where the Mine setup sheet remembers the last setup.
    SettingsStore defaults_;
    QPointer<QDialog> dialog_;
    Subscription observing_;
};

} // namespace fb
