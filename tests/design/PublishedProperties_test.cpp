// The palette components as design time sees them: each has a meta-object of its
// own, lists its published properties by name, and a value set by name reaches
// the component's own getter.
#include "access/uQvnMyHost.h"
#include "access/uQvnOhioManager.h"
#include "access/uQvnXMLStream.h"
#include "access/uQvnXmlVirtual.h"
#include "foundation/uQvnProfiles.h"
#include "printing/uQvn3287.h"
#include "printing/uQvn3812.h"
#include "printing/uQvnLPD.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "screen/uQvnAidHook.h"
#include "screen/uQvnEmulator.h"
#include "screen/uQvnMacro.h"
#include "screen/uQvnStatusBar.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnSync.h"
#include "session/uQvnTrace.h"
#include "transfer/uQvnIndFile.h"

#include "support/WidgetApp.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace qvn::test {
namespace {

// The meta-object counts inherited properties too, base classes first, so a row's Published list
// may name a property that a base class declares.
QStringList PropertyNames(const QMetaObject &Meta)
{
    QStringList names;
    for (int i = 0; i < Meta.propertyCount(); ++i)
        names << QString::fromLatin1(Meta.property(i).name());
    return names;
}

// One component with what is expected of it. The tables fill it by position, so the order of the
// fields is part of their format, and a new field belongs at the end with a default, as Stored
// has.
struct Row {
    const char *ClassName;
    // A factory and not an object, so each check starts from a fresh component and nothing is
    // constructed while the table is being built.
    std::function<std::unique_ptr<QObject>()> Make;
    // These names must be present, but further properties do no harm. An empty list checks no
    // names.
    QStringList Published;
    // One property set by name (none when null) and what the component's own getter must then give.
    const char *SetName;
    QVariant Value;
    // Called only when SetName is given; rows without one leave it empty, and calling an empty
    // std::function throws.
    std::function<QVariant(QObject *)> Get;
    // Takes Value when the row leaves it out, which works because Value is declared before it. A
    // row gives it where the setter changes its input: " qsecofr " goes in and "QSECOFR" must come
    // out.
    QVariant Stored = Value;
};

template <class T> std::unique_ptr<QObject> Make() { return std::make_unique<T>(); }
// The cast is unchecked, so a row must use the same T here as in its Make<T>.
template <class T> T *As(QObject *o) { return static_cast<T *>(o); }
// Both the value to set and the getter's result pass through Ref, so the comparison sees the same
// pointer type on both sides even when the session passed in is of a derived class.
QVariant Ref(TQvnComApi *p) { return QVariant::fromValue(p); }
QVariant Ref(TQvnHotspots *p) { return QVariant::fromValue(p); }

// Takes each row through construction, class name, property names and, where a property is named,
// a write followed by two reads. Failed EXPECTs let the other rows go on, while a refused write
// ends the whole call.
void CheckPublished(const std::vector<Row> &Rows)
{
    // Comes before the first Make, because Qt cannot construct a widget without an application
    // object.
    WidgetApp();
    for (const Row &row : Rows) {
        SCOPED_TRACE(row.ClassName);
        std::unique_ptr<QObject> component = row.Make();
        const QMetaObject &meta = *component->metaObject();
        // A class without a meta-object of its own would report its base's name here, so this
        // catches a missing Q_OBJECT.
        EXPECT_STREQ(meta.className(), row.ClassName);
        const QStringList names = PropertyNames(meta);
        for (const QString &name : row.Published)
            EXPECT_TRUE(names.contains(name)) << name.toStdString();
        // Must stay ahead of the write and of row.Get, since both are empty in such a row.
        if (row.SetName == nullptr)
            continue;
        // setProperty returns false for a name that is not a declared property, although it then
        // stores the value as a dynamic one. Without this check, the read through property() below
        // could succeed on that dynamic value.
        ASSERT_TRUE(component->setProperty(row.SetName, row.Value)) << row.SetName;
        // The typed getter proves that the value reached the component itself; the next check
        // proves that the property's read side gives the same.
        EXPECT_EQ(row.Get(component.get()), row.Stored) << row.SetName;
        EXPECT_EQ(component->property(row.SetName), row.Stored) << row.SetName;
    }
}

// Component references point at Session.
std::vector<Row> EngineRows(TQvnComApi *Session)
{
    // The variant holds a plain pointer, so Session must outlive the rows and the components that
    // they make.
    const QVariant session = Ref(Session);
    // Enumeration values are wrapped with QVariant::fromValue on both sides, so they compare as
    // the enumeration and not as a number. Rows with an empty list and a null name check only that
    // the component can be made and reports its class name.
    return {
        {"qvn::TQvn3270E", Make<TQvn3270E>,
         {"Host", "Port", "DeviceName", "TerminalType", "CodePage", "ConversionTable", "QvnHotSpots", "QvnProfiles",
          "HllApiPreferredShortName", "XLockDelay", "KeepAlive", "SSL", "SSLMethod", "Debug", "DebugDir"},
         "Port", 2323, [](QObject *o) { return QVariant(As<TQvn3270E>(o)->GetPort()); }},
        {"qvn::TQvn3287", Make<TQvn3287>, {"Host", "Port", "AttachMode", "Codepage", "SendToPrinter", "Printer"},
         "AttachMode", QVariant::fromValue(amAssociate),
         [](QObject *o) { return QVariant::fromValue(As<TQvn3287>(o)->GetAttachMode()); }},
        {"qvn::TQvn3812", Make<TQvn3812>, {"Host", "Debug", "MsgQueueName", "WSCSTName", "FormFeed", "Printer"},
         "MsgQueueName", QByteArray("QSYSOPR"),
         [](QObject *o) { return QVariant(As<TQvn3812>(o)->GetMsgQueueName()); }},
        {"qvn::TQvnIndFile", Make<TQvnIndFile>, {"QvnCom", "QvnProfiles", "Direction", "HostKind", "LRecl", "ShowDialog"},
         "Direction", QVariant::fromValue(ftReceive),
         [](QObject *o) { return QVariant::fromValue(As<TQvnIndFile>(o)->GetDirection()); }},
        // The setter's own rule (trimmed, upper case) shows that the write went through it.
        {"qvn::TQvn5250", Make<TQvn5250>, {"Host", "Port", "TerminalType", "UserId", "Password", "RandomSeed", "SuffixType"},
         "UserId", QByteArray(" qsecofr "), [](QObject *o) { return QVariant(As<TQvn5250>(o)->GetUserId()); },
         QByteArray("QSECOFR")},
        {"qvn::TQvnSync", Make<TQvnSync>, {"QvnCom", "QvnTrace", "WaitTimeout", "EmptyScreenDelay"}, "QvnCom",
         session, [](QObject *o) { return Ref(As<TQvnSync>(o)->GetQvnCom()); }},
        {"qvn::TQvnTrace", Make<TQvnTrace>,
         {"QvnCom", "Directory", "Port", "Active", "CurrentFileName", "HidePasswordFields", "PurgeTraceFiles"},
         "PurgeTraceFiles", false, [](QObject *o) { return QVariant(As<TQvnTrace>(o)->GetPurgeTraceFiles()); }},
        {"qvn::TQvnHotspots", Make<TQvnHotspots>, {"StartRow", "EndCol", "ViewAs", "HotspotName", "QvnProfiles"},
         "ViewAs", QVariant::fromValue(hsButton),
         [](QObject *o) { return QVariant::fromValue(As<TQvnHotspots>(o)->GetViewAs()); }},
        {"qvn::TQvnProfiles", Make<TQvnProfiles>, {"FileName", "Key", "StreamingType"}, "StreamingType",
         QVariant::fromValue(stOLEDOC),
         [](QObject *o) { return QVariant::fromValue(As<TQvnProfiles>(o)->GetStreamingType()); }},
        {"qvn::TQvnOhioManager", Make<TQvnOhioManager>, {}, nullptr, {}, nullptr},
        {"qvn::TQvnMyHost", Make<TQvnMyHost>, {}, nullptr, {}, nullptr},
        {"qvn::TQvnXmlBroker", Make<TQvnXmlBroker>, {"QvnCom", "IncludeStatus"}, "QvnCom", session,
         [](QObject *o) { return Ref(As<TQvnXmlBroker>(o)->GetQvnCom()); }},
        {"qvn::TQvnXmlClient", Make<TQvnXmlClient>, {}, nullptr, {}, nullptr},
        {"qvn::TQvnLPD", Make<TQvnLPD>,
         {"Port", "Enabled", "SpoolDir", "DeleteFileAfterPrint", "QueueName", "CodePage", "Debug"}, "Port", 5515,
         [](QObject *o) { return QVariant(As<TQvnLPD>(o)->GetPort()); }},
        {"qvn::TQvnXmlVirtual", Make<TQvnXmlVirtual>, {"Active", "QvnProfiles", "BaseDirectory", "StartFilename"},
         "BaseDirectory", QString("/srv/screens"),
         [](QObject *o) { return QVariant(As<TQvnXmlVirtual>(o)->GetBaseDirectory()); }},
    };
}

// Component references point at Session and HotSpots.
std::vector<Row> ScreenRows(TQvnComApi *Session, TQvnHotspots *HotSpots)
{
    const QVariant session = Ref(Session);
    // TQvnEmulator has two rows because a row can set just one property: the first sets QvnCom and
    // checks the names, the second sets only QvnHotSpots.
    return {
        {"qvn::TQvnStatusBar", Make<TQvnStatusBar>, {"QvnEmulator", "QvnCom"}, "QvnCom", session,
         [](QObject *o) { return Ref(As<TQvnStatusBar>(o)->GetQvnCom()); }},
        {"qvn::TQvnEmulator", Make<TQvnEmulator>,
         {"QvnCom", "QvnAidHook", "QvnHotSpots", "EnableSelection", "StyleName", "ScreenStyle", "LeftMargin",
          "EnableBlinking"},
         "QvnCom", session, [](QObject *o) { return Ref(As<TQvnEmulator>(o)->GetQvnCom()); }},
        {"qvn::TQvnEmulator", Make<TQvnEmulator>, {}, "QvnHotSpots", Ref(HotSpots),
         [](QObject *o) { return Ref(As<TQvnEmulator>(o)->GetQvnHotSpot()); }},
        {"qvn::TQvnAidHook", Make<TQvnAidHook>, {"SubKey", "KeyboardFile", "KbdKind", "Active", "Control", "Map3270"},
         "KbdKind", QVariant::fromValue(kbd5250),
         [](QObject *o) { return QVariant::fromValue(As<TQvnAidHook>(o)->GetKbdKind()); }},
        {"qvn::TQvnMacro", Make<TQvnMacro>, {"QvnCom", "QvnEmulator", "QvnProfiles", "MacroName", "AutoStartMacro"},
         "AutoStartMacro", QString("logon"),
         [](QObject *o) { return QVariant(As<TQvnMacro>(o)->GetAutoStartMacro()); }},
    };
}

// A property the form editor's property editor edits: an enumeration or set declared to the
// meta-object, a reference to another component (kept by name), or a type it knows; or one it
// is told to leave to the component's editors.
bool FormEditorEdits(const QMetaProperty &Property)
{
    // These pass whatever their metatype id is. isEnumType is also true for flags, so sets need no
    // case of their own below.
    if (!Property.isDesignable() || Property.isEnumType() || (Property.metaType().flags() & QMetaType::PointerToQObject))
        return true;
    // A type outside this list is refused, so a property of a new value type fails the test until
    // its id is added here.
    switch (Property.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime: return true;
    default: return false;
    }
}

// Goes through the declared properties themselves and not the Published lists, so a property that
// no row mentions is checked as well.
TEST(PublishedProperties, EveryPublishedPropertyHasATypeTheFormEditorEdits)
{
    WidgetApp();
    TQvn3270E session;
    // Declared before the rows, like session, because the rows keep pointers to both.
    TQvnHotspots hotspots;
    std::vector<Row> rows = EngineRows(&session);
    // The loop keeps the returned vector alive until it ends, so its rows can be moved out.
    for (Row &row : ScreenRows(&session, &hotspots))
        rows.push_back(std::move(row));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.ClassName);
        const std::unique_ptr<QObject> component = row.Make();
        const QMetaObject &meta = *component->metaObject();
        // Indices run from the base class up, so starting at the base's count skips what Qt itself
        // declares, such as objectName, and leaves the component's own properties.
        const int first = component->isWidgetType() ? QWidget::staticMetaObject.propertyCount()
                                                    : QObject::staticMetaObject.propertyCount();
        for (int i = first; i < meta.propertyCount(); ++i)
            EXPECT_TRUE(FormEditorEdits(meta.property(i)))
                << meta.property(i).name() << " of type " << meta.property(i).typeName();
    }
    // Sets are flags, and names reach the component.
    EXPECT_TRUE(session.metaObject()->property(session.metaObject()->indexOfProperty("SSLVerifyFlags")).isFlagType());
    // The meta-object turns the key's text into the enumeration value, so this works only while
    // the enumeration is declared to it.
    EXPECT_TRUE(session.setProperty("TerminalType", "tt3278m4"));
    EXPECT_EQ(session.GetTerminalType(), tt3278m4);
    // The property is a QChar for the editor, while the component's getter gives a plain
    // character.
    EXPECT_TRUE(session.setProperty("HllApiPreferredShortName", QChar(u'Q')));
    EXPECT_EQ(session.GetHllApiPreferredShortName(), 'Q');
}

TEST(PublishedProperties, EngineComponentsListTheirPropertiesAndTakeThemByName)
{
    TQvn3270E session;
    // The table is a temporary that lasts until the call returns, and session outlives it.
    CheckPublished(EngineRows(&session));
}

TEST(PublishedProperties, ScreenComponentsListTheirPropertiesAndTakeThemByName)
{
    TQvn3270E session;
    // Only the second TQvnEmulator row uses this object; it must outlive the component that is
    // pointed at it.
    TQvnHotspots hotspots;
    CheckPublished(ScreenRows(&session, &hotspots));
}

} // namespace
} // namespace qvn::test
