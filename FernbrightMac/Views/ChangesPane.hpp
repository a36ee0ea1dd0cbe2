#pragma once
// The Changes pane: the inspected task's diff file by file with each file's patch. File rows are built
// in batches as the list scrolls toward its end, so a diff of thousands of files opens at once.

#include "FernbrightMac/Core/ChangesPaneView.hpp"
#include "KeyedRows.hpp"
#include "PaneMessage.hpp"

#include <functional>
#include <memory>
#include <set>

class QScrollArea;
class QVBoxLayout;

namespace fb {

class ElidedLabel;

class ChangesPane : public QWidget {
public:
    /// The rows built at first, and added each time less than a screenful is left below the last.
    static constexpr std::size_t batch = 10;

    explicit ChangesPane(bool embedded, QWidget* parent = nullptr);
    /// Shows the view, made with the rows of the first `wanted()` files.
    void render(const ChangesPaneView& view);
    /// How many file rows the pane asks its view for.
    std::size_t wanted() const { return wanted_; }
    /// The list nears its end and wants more rows: the owner renders the pane again.
    std::function<void()> wantsRows;

    /// The file rows built so far.
    const KeyedRows& rows() const { return *rows_; }
    PaneMessage* message() const { return message_; }
    /// Folds or unfolds the file's patch.
    void toggle(const std::string& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();
    void follow(QScrollArea* scroll);
    void nearEnd(QScrollArea* scroll);

    const bool embedded_;
    PaneMessage* message_;
    QWidget* list_;
    ElidedLabel *count_, *added_, *removed_, *leftOut_, *modes_, *origin_;
    QVBoxLayout* entries_;
    std::unique_ptr<KeyedRows> rows_;
    /// The view last shown, whose rows a fold redraws.
    ChangesPaneView view_;
    /// The paths whose patch is folded away, for as long as the pane lives.
    std::set<std::string> collapsed_;
    std::size_t wanted_ = batch;
    QScrollArea* followed_ = nullptr;
};

} // namespace fb
