#pragma once
// The page the main window shows while it connects to the engine: a spinner over "Connecting to the
// Host…".

#include <QWidget>

class QLabel;

namespace fb {

class ConnectingPage : public QWidget {
public:
    explicit ConnectingPage(QWidget* parent = nullptr);

    void render();

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* label_;
};

} // namespace fb
