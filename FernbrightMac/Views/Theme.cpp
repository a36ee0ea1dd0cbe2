#include "Theme.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Core/Symbols.hpp"
#include "MenuStyle.hpp"
#include "Text.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace fb {

namespace {

QColor rgb(std::uint32_t value) {
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

/// The CJK face that draws Han characters in the chosen language's forms.
QString cjkFamily() {
    return Localizer::shared().language() == AppLanguage::korean ? "Noto Sans CJK KR" : "Noto Sans CJK JP";
}

// The platform's main and secondary text colours stand in for the label colours.
constexpr LightDark primaryInk{0x1E2021, 0xE6E8E9};
constexpr LightDark secondaryInk{0x6E7476, 0x989EA1};

QPalette paletteFor(bool dark) {
    auto c = [dark](LightDark pair) { return rgb(pair.resolve(dark)); };
    QColor text = c(primaryInk), quiet = c(secondaryInk);
    // An empty field that takes no typing greys its prompt, as a filled one greys its text.
    QColor faint = quiet;
    faint.setAlphaF(0.5);
    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, c(Palette::page));
        palette.setColor(group, QPalette::Base, c(Palette::page));
        palette.setColor(group, QPalette::AlternateBase, c(Palette::raise));
        palette.setColor(group, QPalette::Button, c(Palette::raise));
        // The style etches disabled text with Light: the page's colour keeps it unseen in both appearances.
        palette.setColor(group, QPalette::Light, c(Palette::page));
        palette.setColor(group, QPalette::Mid, c(Palette::line));
        palette.setColor(group, QPalette::Midlight, c(Palette::line));
        palette.setColor(group, QPalette::Dark, c(Palette::rest));
        palette.setColor(group, QPalette::Highlight, c(Palette::accent));
        palette.setColor(group, QPalette::HighlightedText, c(Palette::onAccent));
        palette.setColor(group, QPalette::ToolTipBase, c(Palette::raise));
        palette.setColor(group, QPalette::Link, c(Palette::accent));
        auto groupText = group == QPalette::Disabled ? quiet : text;
        palette.setColor(group, QPalette::WindowText, groupText);
        palette.setColor(group, QPalette::Text, groupText);
        palette.setColor(group, QPalette::ButtonText, groupText);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, group == QPalette::Disabled ? faint : quiet);
    }
    return palette;
}

} // namespace

Theme& Theme::shared() {
    static Theme theme;
    return theme;
}

void Theme::install() {
    if (installed_) return;
    installed_ = true;
    QFontDatabase::addApplicationFont(
        QString::fromUtf8(symbolFontFile.data(), qsizetype(symbolFontFile.size())));
    qApp->installEventFilter(this);
    QApplication::setStyle(new MenuStyle);
    language_ = Localizer::shared().observe([this](AppLanguage language) {
        // What the toolkit formats itself follows the language too.
        QLocale::setDefault(language == AppLanguage::english ? QLocale::system()
                                                             : QLocale(qs(code(language))));
        apply();
        // Every widget hears of the new language through the toolkit's own event.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(qApp, &change);
    });
    apply();
}

void Theme::setAppearance(Appearance appearance) {
    appearance_ = appearance;
    apply();
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    // The platform's own palette changed: "system" reads its lightness again.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !applying_ &&
        appearance_ == Appearance::system)
        apply();
    return QObject::eventFilter(watched, event);
}

void Theme::apply() {
    applying_ = true;
    if (appearance_ == Appearance::system) {
        QApplication::setPalette(QPalette());
        dark_ = QApplication::palette().color(QPalette::Window).lightness() < 128;
        // The platform decides light or dark; the palette's own colours fill the app.
        QApplication::setPalette(paletteFor(dark_));
    } else {
        dark_ = appearance_ == Appearance::dark;
        QApplication::setPalette(paletteFor(dark_));
    }
    QApplication::setFont(font(TextSize::body));
    applying_ = false;
    for (auto* widget : QApplication::allWidgets()) {
        // A style sheet, the widget's or an ancestor's, keeps the palette the widget had when it was
        // polished: polished again, it takes the new one.
        if (widget->testAttribute(Qt::WA_StyleSheet)) {
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
        widget->update();
    }
    observers_.notify();
}

QColor Theme::color(LightDark pair) const {
    return rgb(pair.resolve(dark_));
}

QColor Theme::tone(Tone tone) const {
    switch (tone) {
    case Tone::accent:
        return color(Palette::accent);
    case Tone::warn:
        return color(Palette::warn);
    case Tone::bad:
        return color(Palette::bad);
    case Tone::secondary:
        break;
    }
    return secondaryText();
}

QColor Theme::primaryText() const {
    return color(primaryInk);
}

QColor Theme::secondaryText() const {
    return color(secondaryInk);
}

QFont Theme::font(double size, QFont::Weight weight, bool monospaced) const {
    QFont font;
    font.setFamilies({monospaced ? "DejaVu Sans Mono" : "DejaVu Sans", cjkFamily()});
    // Sizes are device-independent pixels; Qt's point sizes follow the screen's logical DPI.
    double dpi =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() : 96;
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

QFont Theme::symbolFont(double size, QFont::Weight weight) const {
    QFont font(QString::fromUtf8(symbolFontFamily.data(), qsizetype(symbolFontFamily.size())));
    font.setPixelSize(qRound(size * 1.2));
    font.setWeight(weight);
    return font;
}

QString symbolText(std::string_view name) {
    auto glyph = symbolGlyph(name);
    if (!glyph) return {};
    char32_t scalar = *glyph;
    return QString::fromUcs4(&scalar, 1);
}

} // namespace fb
