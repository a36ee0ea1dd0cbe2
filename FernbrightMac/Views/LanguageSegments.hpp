#pragma once
// The language control of the toolbar and of the settings: the languages as segments, the current one
// filled, a click switching to another.

#include "FernbrightMac/Core/Language.hpp"

#include <QWidget>

#include <optional>

namespace fb {

class Localizer;

/// Three segments with no space between them, 28 points high, clipped to a bordered rounded rectangle.
class LanguageSegments : public QWidget {
public:
    explicit LanguageSegments(Localizer& localizer, bool longLabels = false, QWidget* parent = nullptr);

    std::optional<AppLanguage> hovered() const { return hovered_; }
    /// The pointer entered or left a segment.
    void enter(AppLanguage language);
    void leave(AppLanguage language);
    QRect segmentRect(AppLanguage language) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::optional<AppLanguage> segmentAt(QPoint point) const;
    QString label(AppLanguage language) const;
    void render();

    Localizer& localizer_;
    bool long_;
    std::optional<AppLanguage> hovered_;
};

} // namespace fb
