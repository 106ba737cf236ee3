#include "app_style.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>

namespace {

class AppStyle : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, QStyleOptionComplex const* option, SubControl sub,
                         QWidget const* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_GroupBox || sub != SC_GroupBoxLabel)
            return rect;
        auto const* box = qstyleoption_cast<QStyleOptionGroupBox const*>(option);
        if (!box || box->text.isEmpty())
            return rect;
        // The text's advance, as it is drawn, plus the pixel each side that the styles leave.
        int const need = box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width() + 2;
        if (rect.width() >= need)
            return rect;
        int const grow = need - rect.width();
        if (box->textAlignment & Qt::AlignRight)
            rect.setLeft(rect.left() - grow);
        else if (box->textAlignment & Qt::AlignHCenter)
            rect.adjust(-grow / 2, 0, grow - grow / 2, 0);
        else
            rect.setRight(rect.right() + grow);
        return rect;
    }
};

}  // namespace

void install_app_style() {
    // The application takes the style and deletes it when it goes.
    QApplication::setStyle(new AppStyle);
}
