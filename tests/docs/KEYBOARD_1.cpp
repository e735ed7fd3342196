// docs/KEYBOARD.md, the keyboard hook: on a widget of a demo-host session, with a keyboard file.
#include "DocProgram.h"

#include "screen/uQvnAidHook.h"
#include "screen/uQvnKbdMap.h"

#include <QDebug>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvn3270E &session = demo.Session;
    QWidget widget;
    QWidget *screenWidget = &widget;
    qvn::TQvn3270KeyboardMap map;
    map.CurrentKeyboard()->SaveToFile(QStringLiteral("my.kbd"));
    return qvn::docs::Run("KEYBOARD 1", [&] {
#include "KEYBOARD_1_body.inc"
        return hook.GetActive() && hook.GetControl() == screenWidget;
    });
}
