#pragma once
// A prompt's editor: plain text only, growing with its text between a fewest and a most lines.

#include <QPlainTextEdit>

namespace fb {

/// As tall as its text between `fewest` and `most` lines, padded 16 points sideways and `vertical` points
/// above and below.
class PromptEdit : public QPlainTextEdit {
public:
    explicit PromptEdit(int fewest = 5, int most = 16, int vertical = 14, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    double linesHeight() const;

    int fewest_, most_, vertical_;
};

} // namespace fb
