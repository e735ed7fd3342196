/*
 * Makes the palette entries for the emulator and the status bar, and tells whether a component is
 * a screen control.
 */
#include "design/DesignerPluginScreen.h"

#include "screen/uQvnEmulator.h"
#include "screen/uQvnScreen.h"
#include "screen/uQvnStatusBar.h"

namespace qvn {

namespace {

template <typename T>
TPaletteEntry Widget(const char *ClassName, const char *IncludeFile)
{
    // The lambda only builds the widget under the parent it is handed, so none exists until the
    // entry is used; the static meta-object describes the class without an instance.
    return {QString(), QString::fromLatin1(ClassName), QString::fromLatin1(IncludeFile), nullptr,
            [](QWidget *Parent) { return static_cast<QWidget *>(new T(Parent)); }, &T::staticMetaObject};
}

} // namespace

TPaletteEntry EmulatorPaletteEntry() { return Widget<TQvnEmulator>("qvn::TQvnEmulator", "screen/uQvnEmulator.h"); }

TPaletteEntry StatusBarPaletteEntry()
{
    return Widget<TQvnStatusBar>("qvn::TQvnStatusBar", "screen/uQvnStatusBar.h");
}

// A null component gives false, since qobject_cast passes null through.
bool IsScreen(QObject *Component) { return qobject_cast<TQvnScreen *>(Component) != nullptr; }

// ---- TQvnScreenEditor (declared with the other editors)

QString TQvnScreenEditor::Verb() const { return QStringLiteral("Screen Properties..."); }

void TQvnScreenEditor::Edit()
{
    auto *screen = qobject_cast<TQvnScreen *>(Component());
    if (!screen)
        return;
    screen->ShowEditor();
    Designer().Modified();
}

} // namespace qvn
