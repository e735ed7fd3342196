#include "session/forms/EmbeddedForm.h"

#include <QWindow>

namespace qvn {

bool PrepareEmbedded(QDialog &Form, QWidget &ButtonPanel, std::uintptr_t ParentHandle)
{
    if (ParentHandle == 0 && Form.parentWidget() == nullptr)
        return false;
    Form.setWindowTitle(QString());
    Form.setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    ButtonPanel.hide();
    Form.move(0, 0);
    if (ParentHandle != 0) {
        Form.winId();
        // A platform without foreign windows (offscreen) leaves the form on its own.
        if (QWindow *parent = QWindow::fromWinId(WId(ParentHandle)))
            Form.windowHandle()->setParent(parent);
    } else {
        Form.parentWidget()->resize(Form.sizeHint());
    }
    return true;
}

} // namespace qvn
