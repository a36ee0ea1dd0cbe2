#pragma once
// The two language controls: the toolbar's three segments and the settings' labelled switch.

#include "FernbrightMac/Core/Language.hpp"

#include <QWidget>

#include <optional>

class QLabel;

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
    void retranslate();

    Localizer& localizer_;
    bool long_;
    std::optional<AppLanguage> hovered_;
};

/// "Language" and the segments with long labels, as the settings show it.
class LanguageSwitch : public QWidget {
public:
    explicit LanguageSwitch(Localizer& localizer, bool longLabels = true, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    Localizer& localizer_;
    QLabel* title_;
};

} // namespace fb
