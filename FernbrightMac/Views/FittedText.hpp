#pragma once
// Read-only, selectable text without a frame or background that is as tall as its wrapped lines, or
// scrolls when asked to. Agent text goes in as styled runs built with text formats: never HTML.

#include "FernbrightMac/Core/Format.hpp"
#include "FernbrightMac/Core/Subscription.hpp"

#include <QTextEdit>

namespace fb {

class FittedText : public QTextEdit {
public:
    explicit FittedText(bool scrolls = false, QWidget* parent = nullptr);

    /// Inline-Markdown runs: strong, emphasis, code in monospaced type, links shown (never followed).
    void setRuns(const std::vector<StyledRun>& runs, double size);

    bool hasHeightForWidth() const override { return !scrolls_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    /// Builds the document from the runs in the palette's colours now.
    void render();

    bool scrolls_;
    std::vector<StyledRun> runs_;
    double size_ = 13;
    Subscription paletteChanged_;
};

} // namespace fb
