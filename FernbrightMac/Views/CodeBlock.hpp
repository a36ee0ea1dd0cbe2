#pragma once
// Verbatim text (command output, logs) in 12-point monospaced type on the code colour. With a greatest
// height that the height estimate exceeds, it scrolls and opens at its end; otherwise it takes the full
// height of its wrapped lines.

#include <QWidget>

#include <optional>

namespace fb {

class FittedText;

class CodeBlock : public QWidget {
public:
    CodeBlock(const QString& text, std::optional<double> maxHeight = std::nullopt, QWidget* parent = nullptr);

    /// Whether the block scrolls (decided by the estimate alone).
    bool scrolls() const { return scrolls_; }
    FittedText* view() const { return view_; }

    bool hasHeightForWidth() const override { return !scrolls_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool scrolls_;
    FittedText* view_;
};

} // namespace fb
