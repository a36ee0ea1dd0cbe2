#pragma once
// The app's style: the platform's, with menu dividers drawn in the palette's line colour. The toolkit's
// own style draws them in a translucent black that a dark menu hides.

#include <QProxyStyle>

namespace fb {

class MenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

} // namespace fb
