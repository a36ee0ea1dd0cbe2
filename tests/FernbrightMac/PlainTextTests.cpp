// Text from outside shows as its characters where Qt guesses rich text: tooltips and message boxes.
#include "../FernbrightMacCore/ViewModelFixture.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Views/StatusBar.hpp"
#include "FernbrightMac/Views/Text.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace fb {
namespace {

/// What Qt's rich-text guess shows of `shown`, and whether it would load an image.
struct Rendered {
    QString text;
    bool image = false;
};

// Does what a widget with automatic text format does: text that Qt doesn't take for rich comes
// back unchanged, and the rest is parsed as HTML and read back as the characters a person would
// see.
Rendered render(const QString& shown) {
    if (!Qt::mightBeRichText(shown)) return {shown};
    QTextDocument document;
    document.setHtml(shown);
    Rendered rendered{document.toPlainText()};
    // An image leaves no readable text behind, so it is looked for by the format of every fragment
    // in every block.
    for (auto block = document.begin(); block != document.end(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (fragment.fragment().charFormat().isImageFormat()) rendered.image = true;
    return rendered;
}

TEST(PlainText, MarkupFromOutsideShowsAsItsCharactersInTooltipsAndMessageBoxes) {
    // Some cases guard a single detail: the three spaces in "a   b" would shrink to one in HTML,
    // and "&lt;unknown&gt;" must keep its entities and not turn into angle brackets.
    const QString cases[] = {
        "<img src=\"file:///etc/hostname\">",
        "/home/ann/<a href=\"https://example.com\">repo</a>",
        "<b>Codex</b> is not signed in.\nRun codex login & try again.",
        "<qt>a   b</qt>",
        "a < b && c > d",
        "fix &lt;unknown&gt; in the parser",
        "/home/ann/work/fern",
        "",
    };
    for (const auto& text : cases) {
        const auto shown = plainForRichGuess(text);
        const auto rendered = render(shown);
        EXPECT_EQ(rendered.text, text) << text.toStdString();
        EXPECT_FALSE(rendered.image) << text.toStdString();
        // Text that Qt already shows as plain must not be escaped, or people would see the escapes
        // themselves.
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(shown, text) << "plain text stays as it is";
        }

        // The same text goes through both setters, so each widget property is checked as well as
        // the conversion.
        QLabel widget;
        setPlainToolTip(&widget, text);
        EXPECT_EQ(render(widget.toolTip()).text, text);
        QMessageBox box;
        setPlainInformativeText(&box, text);
        EXPECT_EQ(render(box.informativeText()).text, text);
    }
}

TEST(PlainText, TheStatusBarShowsAnAgentsPathAndProblemAsTheirCharacters) {
    testing_app::ScreenHarness h;
    HostInfo host;
    host.agents = {
        AgentStatus::make(AgentKind::codex, "/opt/<img src=\"x.png\">/codex", "1.0", {}, {}, {}, {}),
        AgentStatus::make(AgentKind::claude, {}, {}, "<a href=\"https://example.com\">Sign in</a> first.", {},
                          {}, {}),
    };
    h.model.host.set(host);
    StatusBar bar;
    bar.render(statusBar(h.model, Date{0}, homeFolder()));
    std::vector<QString> tips;
    // Gathers the tooltips of all widgets inside the bar, as a person would read them, so the test
    // doesn't depend on which widget carries which text. A path or problem must make up a whole
    // tooltip to be found.
    for (auto* child : bar.findChildren<QWidget*>())
        if (!child->toolTip().isEmpty()) tips.push_back(render(child->toolTip()).text);
    for (const auto* shown :
         {"/opt/<img src=\"x.png\">/codex", "<a href=\"https://example.com\">Sign in</a> first."})
        EXPECT_NE(std::find(tips.begin(), tips.end(), QString(shown)), tips.end()) << shown;
}

} // namespace
} // namespace fb
