#pragma once
// The rows of a Mine group's page: a seat (name, agent, what it does now, its budget; a click opens its
// task) and a report (a compact line of the host's, or a header and the Markdown text, long ones
// folded).

#include "FernbrightMac/Core/MineSeatRows.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace fb {

class ElidedLabel;
class LinkButton;
class Pulse;
class StyledText;

class MineSeatRow : public QAbstractButton {
public:
    explicit MineSeatRow(AppModel& model, QWidget* parent = nullptr);
    void present(const SeatRowView& view);
    const SeatRowView& view() const { return view_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppModel& model_;
    SeatRowView view_;
    QWidget* dot_;
    Pulse* pulse_;
    bool hovering_ = false;
};

class MineReportRow : public QWidget {
public:
    /// `toggle` flips the report's fold.
    explicit MineReportRow(std::function<void()> toggle, QWidget* parent = nullptr);
    void present(const ReportRowView& view);
    const ReportRowView& view() const { return view_; }
    LinkButton* foldButton() const { return fold_; }

private:
    ReportRowView view_;
    QWidget* line_;
    QWidget* full_;
    ElidedLabel* label_;
    ElidedLabel* byline_;
    ElidedLabel* clock_;
    StyledText* systemText_;
    ElidedLabel* systemClock_;
    StyledText* text_;
    LinkButton* fold_;
};

} // namespace fb
