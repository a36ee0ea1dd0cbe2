/*
 * Converts UTF-8 to Qt strings and keeps Qt from reading shown text as markup or mnemonics.
 */
#include "Text.hpp"

#include "Theme.hpp"

#include <QMessageBox>
#include <QTextDocument>

namespace fb {

QString qs(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QLabel* plainLabel(const QString& text, double size, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(Theme::shared().font(size, weight));
    return label;
}

QString menuText(const QString& text) {
    QString escaped = text;
    // "R&D" becomes "R&&D", which a menu draws as "R&D" instead of underlining the D.
    return escaped.replace('&', "&&");
}

QString plainForRichGuess(const QString& text) {
    // WhiteSpacePre keeps runs of spaces and line breaks as written.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(plainForRichGuess(text));
}

void setPlainInformativeText(QMessageBox* box, const QString& text) {
    box->setInformativeText(plainForRichGuess(text));
}

} // namespace fb
