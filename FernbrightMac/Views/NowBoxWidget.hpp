#pragma once
// The Now box of a live task: a pulsing dot, "Now", what the agent does and how many follow-ups wait, and
// outside Simple mode the running command's output in a block at most 140 points high, kept at its end.

#include "FernbrightMac/Core/NowBoxView.hpp"

#include <QWidget>

class QVBoxLayout;

namespace fb {

class CodeBlock;
class Pulse;

class NowBoxWidget : public QWidget {
public:
    explicit NowBoxWidget(QWidget* parent = nullptr);

    void render(const NowBoxView& view);
    CodeBlock* output() const { return output_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Line;
    std::optional<NowBoxView> shown_;
    QVBoxLayout* stack_;
    Line* line_;
    CodeBlock* output_ = nullptr;
};

} // namespace fb
