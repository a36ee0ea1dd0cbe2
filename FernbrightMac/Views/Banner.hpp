#pragma once
// The model's one error sentence across the middle column, with Dismiss; cut off from the background
// service, also the way to start it.

#include "FernbrightMac/Core/BannerView.hpp"

#include <QWidget>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fb {

class ElidedLabel;

class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent = nullptr);

    /// Set by the workbench: the two buttons' clicks.
    std::function<void()> onDismiss;
    std::function<void()> onStart;

    /// Shows the sentence, or hides itself without one.
    void render(const BannerView& view);
    QString text() const;
    QPushButton* dismissButton() const { return dismiss_; }
    QPushButton* startButton() const { return start_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    /// Beside the sentence where the row has room for both, under it where it has not.
    void placeLinks();

    BannerView view_;
    QWidget* row_;
    ElidedLabel* mark_;
    QHBoxLayout* rowLayout_;
    QVBoxLayout* body_;
    QWidget* links_;
    QBoxLayout* linksLayout_;
    QLabel* text_;
    QPushButton* start_;
    QPushButton* dismiss_;
};

} // namespace fb
