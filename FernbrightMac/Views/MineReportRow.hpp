#pragma once
// A report of a Mine group's page: a compact line of the host's, or a header and the Markdown text, long
// ones folded.

#include "FernbrightMac/Core/MineSeatRows.hpp"

#include <QWidget>

#include <functional>

namespace fb {

class ElidedLabel;
class LinkButton;
class StyledText;

class MineReportRow : public QWidget {
public:
    /// `toggle` flips the report's fold.
    explicit MineReportRow(std::function<void()> toggle, QWidget* parent = nullptr);
    void render(const ReportRowView& view);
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
