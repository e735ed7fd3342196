// docs/KEYBOARD.md, the keyboard hook: on a widget of a demo-host session, with a keyboard file.
#include "DocProgram.h"
#include "KEYBOARD_1.h"

#include "screen/uQvnKbdMap.h"

#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    QWidget widget;
    qvn::TQvn3270KeyboardMap map;
    map.CurrentKeyboard()->SaveToFile(QStringLiteral("my.kbd"));
    return qvn::docs::Run("KEYBOARD 1", [&] { return qvn::docs::Example(demo.Session, &widget); });
}
