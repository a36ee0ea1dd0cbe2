#pragma once
// The drawing appearance, the palette's colours in it, and the app's fonts.

#include "FernbrightMac/Core/AppTypes.hpp"
#include "FernbrightMac/Core/Language.hpp"
#include "FernbrightMac/Core/Palette.hpp"
#include "FernbrightMac/Core/Subscription.hpp"

#include <QColor>
#include <QFont>
#include <QObject>

#include <functional>

namespace fb {

class Theme : public QObject {
public:
    static Theme& shared();

    /// Loads the symbol font, sets the app's fonts and palette, and follows changes of the platform's
    /// palette and of the language.
    void install();

    /// With `system`, the platform palette's window lightness decides.
    void setAppearance(Appearance appearance);
    Appearance appearance() const { return appearance_; }
    bool dark() const { return dark_; }

    /// Asked by pulsing views: no endless animations (also for snapshots).
    bool reduceMotion = false;

    /// Tells the observer after each change of the palette: an appearance was set, or the platform's
    /// palette changed. For what is no widget, or draws outside one; widgets read colours when painting.
    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        return observers_.add(std::move(observer));
    }
    std::size_t observerCount() const { return observers_.count(); }

    QColor color(LightDark pair) const;
    QColor tone(Tone tone) const;
    QColor primaryText() const;
    QColor secondaryText() const;

    /// The system font at `size` points (device-independent pixels), Latin face first, then CJK.
    QFont font(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false) const;
    QFont symbolFont(double size, QFont::Weight weight = QFont::Normal) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    Appearance appearance_ = Appearance::system;
    bool dark_ = false;
    bool applying_ = false;
    bool installed_ = false;
    Subscription language_;
    Observers<> observers_;
};

/// The glyph of a symbol name as text for the symbol font; empty for an unknown name.
QString symbolText(std::string_view name);

} // namespace fb
