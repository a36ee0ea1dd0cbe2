#pragma once
// The approval card: what an agent asks, where, why, which files and who asks, the countdown redrawn
// every second, the details on demand, and Deny (Ctrl+Backspace) and Approve Once (Ctrl+Return), neither
// while a text field has the focus. Its two arrangements follow its width; the answers never wrap.

#include "FernbrightMac/Core/ApprovalCard.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace fb {

class KitButton;
class StyledText;

class ApprovalCardWidget : public QWidget {
public:
    /// `now` is the clock the countdown is drawn again from every second.
    explicit ApprovalCardWidget(std::function<Date()> now, QWidget* parent = nullptr);

    /// Answers the request: true to approve it once, false to deny it.
    std::function<void(bool approve)> onDecide;
    /// Whether the keys may answer now; the buttons always may. Unset: always.
    std::function<bool()> keysArmed;

    /// Shows the card; keeps the details' disclosure while it is the same request.
    void render(const ApprovalCardView& view);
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

    std::function<Date()> now_;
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
