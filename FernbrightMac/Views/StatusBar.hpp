#pragma once
// The status strip along the foot of the workbench in Expert mode; the data folder item is dropped
// first when the window is narrow.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/StatusBarView.hpp"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace fb {

class ElidedLabel;
class StatusDot;

class StatusBar : public QWidget {
public:
    StatusBar(AppModel& model, std::function<Date()> now, QWidget* parent = nullptr);

    void present();
    const StatusBarView& view() const { return view_; }
    bool showsFolder() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fit();

    AppModel& model_;
    std::function<Date()> now_;
    StatusBarView view_;
    StatusDot* dot_;
    QLabel* engine_;
    std::vector<std::pair<ElidedLabel*, ElidedLabel*>> agents_;
    ElidedLabel* counts_;
    QWidget* phonesRule_;
    QLabel* phones_;
    QLabel* sync_;
    QWidget* folderRule_;
    QPushButton* folder_;
    Subscription observing_;
};

} // namespace fb
