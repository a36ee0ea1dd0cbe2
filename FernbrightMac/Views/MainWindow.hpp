#pragma once
// The main window: for now the shared view kit, in a reading column under a toolbar with the language
// segments.

#include <QMainWindow>

namespace fb {

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace fb
