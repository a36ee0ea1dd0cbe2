#pragma once
// What the sidebar's task and Mine group rows share: a stack of lines that starts with a title line and a
// status line ending in the clock, the title's weight, a clock that follows the shared tick, texts that
// follow the language, and the row's own context menu.

#include "FernbrightMac/Core/TaskRow.hpp"
#include "RowFill.hpp"

#include <functional>
#include <string>
#include <string_view>

class QHBoxLayout;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace fb {

class ElidedLabel;

class ListRow : public RowFill {
public:
    QString clockText() const;
    /// Fills the menu the row offers, built afresh each time it opens; set by the list.
    std::function<void(QMenu& menu)> fillMenu;

protected:
    ListRow(std::function<Date()> now, QWidget* parent);

    /// Once the row holds a new view: its selection, title weight and clock, then its texts.
    void showView(bool selected, bool bold, const RowClock& clock);
    /// Sets the texts that follow the language; called only once a view is shown.
    virtual void retranslate() = 0;
    /// A symbol in the placeholder colour.
    static QLabel* symbol(std::string_view name, double size);
    /// A further line: a widget holding a horizontal layout with that spacing.
    static QWidget* line(QHBoxLayout*& layout, int spacing);

    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

    QVBoxLayout* stack_;
    QHBoxLayout* titleLine_;  ///< the title, stretched
    QHBoxLayout* statusLine_; ///< the status, stretched, and the clock
    ElidedLabel* title_;
    ElidedLabel* status_;
    ElidedLabel* clockText_;

private:
    void tick();

    std::function<Date()> now_;
    std::optional<RowClock> clock_;
};

} // namespace fb
