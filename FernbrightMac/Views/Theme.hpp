#pragma once
// The drawing appearance, the palette's colours in it, the app's fonts, and its spacing and type scales.

#include "FernbrightMac/Core/AppTypes.hpp"
#include "FernbrightMac/Core/Language.hpp"
#include "FernbrightMac/Core/Palette.hpp"
#include "FernbrightMac/Core/Subscription.hpp"

#include <QColor>
#include <QFont>
#include <QObject>

#include <functional>

namespace fb {

/// The spacing scale, in points: the gaps between a screen's parts and the padding inside them. A figure
/// that belongs to one design (a column's width, a row's height) stays with its screen.
struct Space {
    static constexpr int xxs = 4, xs = 6, s = 8, m = 10, l = 12, xl = 16, xxl = 20, xxxl = 24;
};

/// The type scale, in points.
struct TextSize {
    /// Notes, list headings, a row's clock and a chip's symbol.
    static constexpr double small = 11;
    /// Controls, chips and secondary lines.
    static constexpr double label = 12;
    /// The app's own font: body text.
    static constexpr double body = 13;
    /// Text the user writes at length.
    static constexpr double prompt = 14;
    static constexpr double sheetTitle = 17;
    static constexpr double pageTitle = 20;
    /// The title of a screen that has nothing to show yet.
    static constexpr double emptyTitle = 22;
};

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
