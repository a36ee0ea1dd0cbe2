#pragma once
// The approval card: what an agent asks, where, why, which files and who asks, the countdown redrawn
// every second, the details on demand, and Deny (Ctrl+Backspace) and Approve Once (Ctrl+Return), neither
// while a text field has the focus. Its two arrangements follow its width; the answers never wrap.

#include "FernbrightMac/Core/ApprovalCard.hpp"
#include "FernbrightMac/Core/Paths.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace fb {

class KitButton;
class StyledText;

class ApprovalCardWidget : public QWidget {
public:
    ApprovalCardWidget(AppModel& model, std::function<Date()> now, std::string home = homeFolder(),
                       QWidget* parent = nullptr);

    /// Shows the task's approval; keeps the details' disclosure while it is the same request. The
    /// countdown is drawn again every second from the model's record and the clock.
    void present(const TaskRecord& task, const Approval& approval);
    void approve();

    /// The countdown as shown, long or short by the width.
    QString countdown() const;
    bool showsScope() const;
    bool detailOpen() const { return showDetail_; }
    void setDetailOpen(bool open);
    KitButton* denyButton() const { return deny_; }
    KitButton* approveButton() const { return approve_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Header;
    void rebuild();
    void arrange();
    void redrawCountdown();

    AppModel& model_;
    std::function<Date()> now_;
    std::string home_;
    UUID task_;
    /// The request shown; another one starts with its details folded.
    std::optional<UUID> approval_;
    std::optional<ApprovalCardView> view_;
    bool showDetail_ = false;
    QTimer tick_;
    QVBoxLayout* stack_;
    Header* header_;
    QWidget* body_ = nullptr;
    StyledText* scope_;
    KitButton* deny_;
    KitButton* approve_;
};

} // namespace fb
