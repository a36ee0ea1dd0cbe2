#pragma once
// What the middle column shows for a Mine group until the group view takes its place: the group's title
// and where it stands. The page keeps only the group's id and renders again from the model whenever what
// it shows changes.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace fb {

class FieldView;

class GroupPage : public QWidget {
public:
    GroupPage(AppModel& model, const UUID& group, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    AppModel& model_;
    const UUID group_;
    QLabel* heading_;
    QLabel* status_;
    FieldView* branch_;
    Subscription observing_;
};

} // namespace fb
