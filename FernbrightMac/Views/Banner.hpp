#pragma once
// The model's one error sentence across the middle column, with Dismiss; cut off from the background
// service, also the way to start it.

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
    QPushButton* startButton() const { return start_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    AppModel& model_;
    QLabel* text_;
    QPushButton* start_;
    QPushButton* dismiss_;
    Subscription observing_;
};

} // namespace fb
