#pragma once
// The model's one error sentence across the middle column, with Dismiss.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace fb {

class Banner : public QWidget {
public:
    explicit Banner(AppModel& model, QWidget* parent = nullptr);

    /// Shows the model's banner, or hides itself without one.
    void present();
    QString text() const;
    QPushButton* dismissButton() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AppModel& model_;
    QLabel* text_;
    QPushButton* dismiss_;
};

} // namespace fb
