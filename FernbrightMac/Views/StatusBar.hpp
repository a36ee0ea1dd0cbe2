#pragma once
// The status strip along the foot of the workbench in Expert mode; the data folder item is dropped
// first when the window is narrow, and where the engine's line or the counts would still be cut the agents
// shrink to their short names, then to their symbols.

#include "FernbrightMac/Core/StatusBarView.hpp"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace fb {

class ElidedLabel;
class StatusDot;

class StatusBar : public QWidget {
public:
    explicit StatusBar(QWidget* parent = nullptr);

    /// Set by the workbench: a click on the data folder.
    std::function<void(const std::string& folder)> showFolder;

    /// Draws again only when the view differs from the one shown.
    void render(const StatusBarView& view);
    const StatusBarView& view() const { return view_; }
    bool showsFolder() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    /// How much room the agents get: whole with their details, their names alone, their short names, or
    /// their symbols alone.
    enum class Room : std::uint8_t { whole, names, shortNames, symbols };
    void giveWay(Room room);
    void remeasure();
    /// Whether the row's width, measured afresh, is wider than the bar.
    bool tooWide();
    void retranslate();

    StatusBarView view_;
    bool drawn_ = false;
    StatusDot* dot_;
    ElidedLabel* engine_;
    struct AgentLabels {
        ElidedLabel* symbol;
        ElidedLabel* name;
        ElidedLabel* detail;
    };
    std::vector<AgentLabels> agents_;
    ElidedLabel* counts_;
    QWidget* phonesRule_;
    QLabel* phones_;
    QLabel* sync_;
    QWidget* folderRule_;
    QPushButton* folder_;
};

} // namespace fb
