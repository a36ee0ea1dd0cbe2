#pragma once
// A unified diff in one read-only, selectable plain-text view: the first 2500 lines, never wrapped, on
// bands across the full width for added and removed lines, 17 points a line, in a bordered box at most
// `maxHeight` tall.

#include "FernbrightMac/Core/PatchLines.hpp"

#include <QTextEdit>

namespace fb {

class PatchBlock : public QTextEdit {
public:
    PatchBlock(const std::string& patch, double maxHeight, QWidget* parent = nullptr);
    /// Shows another patch; the same text changes nothing.
    void setPatch(const std::string& patch);
    int lineCount() const { return int(lines_.size()); }

    bool hasHeightForWidth() const override { return true; }
    /// The rows' height and the padding, and a sideways scroll bar's when a line is wider than the box.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void colour();
    void fit();

    double maxHeight_;
    std::string patch_;
    /// The band and text colour of each shown line, by role.
    struct Look {
        std::optional<Ink> band;
        Ink ink;
    };
    std::vector<Look> lines_;
};

} // namespace fb
