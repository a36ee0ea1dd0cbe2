#pragma once
// The settings panes' grouped form: sections stacked in a vertical scroll view, each a header over a
// rounded box of rows divided by hairlines, and the labelled row the panes are made of.

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <initializer_list>
#include <optional>
#include <string>

class QHBoxLayout;
class QVBoxLayout;

namespace fb {

/// A header over a box of rows. Hidden rows take no room and no hairline.
class SettingsSection : public QWidget {
public:
    explicit SettingsSection(QWidget* parent = nullptr);

    /// An empty header shows none.
    void setHeader(const QString& header);
    template <class W> W* add(W* row) {
        addRow(row);
        return row;
    }

private:
    void addRow(QWidget* row);

    QLabel* header_;
    QWidget* box_;
    QVBoxLayout* rows_;
};

/// The form's scroll view; sections go into `stack()` in order, the stretch below them.
class SettingsForm : public QScrollArea {
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    SettingsSection* addSection(const QString& header = {});
    /// The sections' column; its last item is the stretch.
    QVBoxLayout& stack() const { return *stack_; }

private:
    QVBoxLayout* stack_;
};

/// A title on the left and the row's controls on the right, centred vertically.
class LabeledRow : public QWidget {
public:
    explicit LabeledRow(QWidget* control, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    /// Adds another control after the first.
    void addControl(QWidget* control);

private:
    QLabel* title_;
    QHBoxLayout* controls_;
};

/// Greys the controls that send to the engine while `why` holds why they cannot, and tells it in their tips.
void holdControls(std::initializer_list<QWidget*> controls, const std::optional<std::string>& why);

} // namespace fb
