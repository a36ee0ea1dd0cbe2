#pragma once
// What the middle column shows until the Mine group view and the composer take their places: the record's
// title and where it stands. Each page stands for one record, keeps only its id, and renders again from the
// model whenever what it shows changes.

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

class ComposerPage : public QWidget {
public:
    explicit ComposerPage(AppModel& model, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    AppModel& model_;
    QLabel* heading_;
    FieldView* project_;
    Subscription observing_;
};

} // namespace fb
