// The screen's palette components as design time sees them. A unit of its own:
// the screen headers and the hotspot header cannot share one.
#include "protocols/uQvn3270e.h"
#include "screen/uQvnAidHook.h"
#include "screen/uQvnEmulator.h"
#include "screen/uQvnMacro.h"
#include "screen/uQvnStatusBar.h"

#include "PublishedProperties.h"

// Fontconfig keeps its caches until the process ends (Qt never releases them):
// not a leak of ours.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace qvn::test {
namespace {

// Component references point at Session.
std::vector<Row> Rows(TQvnComApi *Session)
{
    const QVariant session = Ref(Session);
    return {
        {"qvn::TQvnStatusBar", Make<TQvnStatusBar>, {"QvnEmulator", "QvnCom"}, "QvnCom", session,
         [](QObject *o) { return Ref(As<TQvnStatusBar>(o)->GetQvnCom()); }},
        {"qvn::TQvnEmulator", Make<TQvnEmulator>,
         {"QvnCom", "QvnAidHook", "EnableSelection", "StyleName", "ScreenStyle", "LeftMargin", "EnableBlinking"},
         "QvnCom", session, [](QObject *o) { return Ref(As<TQvnEmulator>(o)->GetQvnCom()); }},
        {"qvn::TQvnAidHook", Make<TQvnAidHook>, {"SubKey", "KeyboardFile", "KbdKind", "Active", "Control", "Map3270"},
         "KbdKind", QVariant::fromValue(kbd5250),
         [](QObject *o) { return QVariant::fromValue(As<TQvnAidHook>(o)->GetKbdKind()); }},
        {"qvn::TQvnMacro", Make<TQvnMacro>, {"QvnCom", "QvnEmulator", "QvnProfiles", "MacroName", "AutoStartMacro"},
         "AutoStartMacro", QString("logon"),
         [](QObject *o) { return QVariant(As<TQvnMacro>(o)->GetAutoStartMacro()); }},
    };
}

TEST(PublishedProperties, ScreenComponentsListTheirPropertiesAndTakeThemByName)
{
    TQvn3270E session;
    CheckPublished(Rows(&session));
}

} // namespace
} // namespace qvn::test
