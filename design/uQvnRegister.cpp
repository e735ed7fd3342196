/*
 * Holds the palette and editor tables the designer plugin reads, and fills them with the
 * components and editors of this library. Register appends entries to a registry, and the queries
 * walk them in the order they were added, running the filters afresh on every call. An editor
 * entry pairs a filter on the component with a factory, so an editor comes into being when a query
 * finds a match, and the caller owns it through a unique_ptr. The small templates in the unnamed
 * namespace turn a class into such a filter or factory, which keeps Register a plain list.
 */
#include "design/uQvnRegister.h"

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
#include "screen/uQvnKbdMap.h"
#include "screen/uQvnMacro.h"
#include "screen/uQvnStatusBar.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnSync.h"
#include "session/uQvnTelnet.h"
#include "session/uQvnTrace.h"
#include "transfer/uQvnIndFile.h"

#include <QMetaProperty>

namespace qvn {

void TDesignRegistry::RegisterComponents(const QString &Page, const TPaletteEntry &Entry)
{
    // The stored copy gets the page, so whatever Page the caller's entry held is replaced. The
    // Component and Widget helpers leave it empty for this reason.
    FPalette.push_back(Entry);
    FPalette.back().Page = Page;
}

// Entries are not compared with earlier ones: a component that passes several filters gets one
// editor from each.
void TDesignRegistry::RegisterComponentEditor(TComponentFilter Edits, TComponentEditorFactory New)
{
    FComponentEditors.push_back({std::move(Edits), std::move(New)});
}

void TDesignRegistry::RegisterPropertyEditor(TComponentFilter Edits, const QString &PropertyName,
                                             std::function<bool(const QMetaProperty &)> PropertyType,
                                             TPropertyEditorFactory New)
{
    FPropertyEditors.push_back({std::move(Edits), PropertyName, std::move(PropertyType), std::move(New)});
}

// Compares the full name with its namespace, case included; the first match wins and an unknown
// name gives null. The pointer leads into FPalette, so it must not be kept across a later
// RegisterComponents, which may move the entries.
const TPaletteEntry *TDesignRegistry::FindEntry(const QString &ClassName) const
{
    for (const TPaletteEntry &entry : FPalette)
        if (entry.ClassName == ClassName)
            return &entry;
    return nullptr;
}

std::vector<std::unique_ptr<TComponentEditor>> TDesignRegistry::ComponentEditors(QObject *Component,
                                                                                 TDesigner &Designer) const
{
    std::vector<std::unique_ptr<TComponentEditor>> editors;
    for (const TComponentEditorEntry &entry : FComponentEditors)
        if (Component && entry.Edits(Component))
            editors.push_back(entry.New(Component, Designer));
    return editors;
}

// An entry with a name yields just that name, without asking whether the component has such a
// property. An entry with an empty name yields those meta-properties its PropertyType accepts,
// possibly none.
std::vector<QString> TDesignRegistry::EditedProperties(const TPropertyEditorEntry &Entry, QObject *Component)
{
    // The null test must come first: one of the registered filters calls isWidgetType on the
    // component, and the scan below needs its meta-object.
    if (!Component || !Entry.Edits(Component))
        return {};
    if (!Entry.PropertyName.isEmpty())
        return {Entry.PropertyName};
    std::vector<QString> names;
    const QMetaObject *meta = Component->metaObject();
    // Starting at QObject's own property count skips objectName. Properties inherited from classes
    // between QObject and the component are still scanned.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        if (Entry.PropertyType && Entry.PropertyType(meta->property(i)))
            names.push_back(QString::fromLatin1(meta->property(i).name()));
    return names;
}

// One entry can give several editors, one per property name it resolves to, so a component with
// two keyboard-map properties gets two editors from the single keyboard-map entry.
std::vector<std::unique_ptr<TPropertyEditor>> TDesignRegistry::PropertyEditors(QObject *Component,
                                                                               TDesigner &Designer) const
{
    std::vector<std::unique_ptr<TPropertyEditor>> editors;
    for (const TPropertyEditorEntry &entry : FPropertyEditors)
        for (const QString &name : EditedProperties(entry, Component))
            editors.push_back(entry.New(Component, name, Designer));
    return editors;
}

// Applies the same tests as the two queries above but builds no editor, so it needs no TDesigner.
// A change to how entries are matched there has to be made here too.
bool TDesignRegistry::HasEditors(QObject *Component) const
{
    for (const TComponentEditorEntry &entry : FComponentEditors)
        if (Component && entry.Edits(Component))
            return true;
    for (const TPropertyEditorEntry &entry : FPropertyEditors)
        if (!EditedProperties(entry, Component).empty())
            return true;
    return false;
}

namespace {

// T is built by its default constructor, so the new component has no parent yet. NewWidget and
// WidgetMeta stay null, which sets the entry apart from a widget's.
template <typename T>
TPaletteEntry Component(const char *ClassName, const char *IncludeFile)
{
    return {QString(), QString::fromLatin1(ClassName), QString::fromLatin1(IncludeFile),
            [] { return static_cast<TComponent *>(new T); }, nullptr, nullptr};
}

// The factory passes the parent on to T, so Qt's parent ownership applies. The meta-object is T's
// static one, so its address stays valid without any instance.
template <typename T>
TPaletteEntry Widget(const char *ClassName, const char *IncludeFile)
{
    return {QString(), QString::fromLatin1(ClassName), QString::fromLatin1(IncludeFile), nullptr,
            [](QWidget *Parent) { return static_cast<QWidget *>(new T(Parent)); }, &T::staticMetaObject};
}

// Sessions carry no meta-object of their own, so the class tests are dynamic casts.
template <typename T>
TComponentFilter Is()
{
    // A null component fails the cast and is refused. Derived classes pass, so Is<TQvnTelnet>
    // takes in every session class built on it with one registration.
    return [](QObject *Component) { return dynamic_cast<T *>(Component) != nullptr; };
}

// Editor needs a constructor taking the component and the designer. TDesignEditor keeps both as
// given, so they must outlive the editor.
template <typename Editor>
TComponentEditorFactory ComponentEditor()
{
    return [](QObject *Component, TDesigner &Designer) -> std::unique_ptr<TComponentEditor> {
        return std::make_unique<Editor>(Component, Designer);
    };
}

// The property name is handed through to the editor, so one class can serve differently named
// properties: TQvnPrinterProperty gets "Printer" from two components and "QueuePrinter" from a
// third.
template <typename Editor>
TPropertyEditorFactory PropertyEditor()
{
    return [](QObject *Component, const QString &Property, TDesigner &Designer) -> std::unique_ptr<TPropertyEditor> {
        return std::make_unique<Editor>(Component, Property, Designer);
    };
}

// Judges the declared type, not the current value, so a property that holds no map at the moment
// still counts. The flag is needed beside the meta-object because an enumeration type also has a
// meta-object, that of its enclosing class.
bool HoldsKeyboardMap(const QMetaProperty &Property)
{
    const QMetaObject *meta = Property.metaType().metaObject();
    return (Property.metaType().flags() & QMetaType::PointerToQObject) && meta &&
           meta->inherits(&TQvnCustomKeyboardMap::staticMetaObject);
}

} // namespace

// The registry is added to, not cleared, so a second call on the same registry doubles the palette
// and the editors.
void Register(TDesignRegistry &Registry)
{
    const QString page = PalettePage;
    // The template argument decides what is built, while the two strings are plain data that
    // FindEntry and the plugin read. A renamed or moved class needs its strings changed along with
    // it.
    Registry.RegisterComponents(page, Component<TQvn3270E>("qvn::TQvn3270E", "protocols/uQvn3270e.h"));
    Registry.RegisterComponents(page, Component<TQvn3287>("qvn::TQvn3287", "printing/uQvn3287.h"));
    Registry.RegisterComponents(page, Component<TQvn3812>("qvn::TQvn3812", "printing/uQvn3812.h"));
    Registry.RegisterComponents(page, Component<TQvnIndFile>("qvn::TQvnIndFile", "transfer/uQvnIndFile.h"));
    Registry.RegisterComponents(page, Component<TQvn5250>("qvn::TQvn5250", "protocols/uQvn5250.h"));
    Registry.RegisterComponents(page, Component<TQvnSync>("qvn::TQvnSync", "session/uQvnSync.h"));
    Registry.RegisterComponents(page, Component<TQvnTrace>("qvn::TQvnTrace", "session/uQvnTrace.h"));
    Registry.RegisterComponents(page, Widget<TQvnEmulator>("qvn::TQvnEmulator", "screen/uQvnEmulator.h"));
    Registry.RegisterComponents(page, Component<TQvnHotspots>("qvn::TQvnHotspots", "session/uQvnHotspot.h"));
    Registry.RegisterComponents(page, Component<TQvnAidHook>("qvn::TQvnAidHook", "screen/uQvnAidHook.h"));
    Registry.RegisterComponents(page, Widget<TQvnStatusBar>("qvn::TQvnStatusBar", "screen/uQvnStatusBar.h"));
    Registry.RegisterComponents(page, Component<TQvnMacro>("qvn::TQvnMacro", "screen/uQvnMacro.h"));
    Registry.RegisterComponents(page, Component<TQvnProfiles>("qvn::TQvnProfiles", "foundation/uQvnProfiles.h"));
    Registry.RegisterComponents(page,
                                Component<TQvnOhioManager>("qvn::TQvnOhioManager", "access/uQvnOhioManager.h"));
    Registry.RegisterComponents(page, Component<TQvnMyHost>("qvn::TQvnMyHost", "access/uQvnMyHost.h"));
    Registry.RegisterComponents(page, Component<TQvnXmlBroker>("qvn::TQvnXmlBroker", "access/uQvnXMLStream.h"));
    Registry.RegisterComponents(page, Component<TQvnXmlClient>("qvn::TQvnXmlClient", "access/uQvnXMLStream.h"));
    Registry.RegisterComponents(page, Component<TQvnLPD>("qvn::TQvnLPD", "printing/uQvnLPD.h"));
    Registry.RegisterComponents(page, Component<TQvnXmlVirtual>("qvn::TQvnXmlVirtual", "access/uQvnXmlVirtual.h"));

    Registry.RegisterComponentEditor(Is<TQvnTelnet>(), ComponentEditor<TQvnTelnetEditor>());
    Registry.RegisterComponentEditor(Is<TQvnHotspots>(), ComponentEditor<TQvnHotSpotEditor>());
    // The filter accepts every component and the name is empty, so HoldsKeyboardMap alone decides,
    // property by property.
    Registry.RegisterPropertyEditor([](QObject *) { return true; }, QString(), HoldsKeyboardMap,
                                    PropertyEditor<TQvnKeyboardMapPropertyEditor>());
    Registry.RegisterComponentEditor(Is<TQvnScreen>(), ComponentEditor<TQvnScreenEditor>());
    Registry.RegisterComponentEditor(Is<TQvnMacro>(), ComponentEditor<TQvnMacroEditor>());
    const QString codePage = QStringLiteral("CodePage");
    // The null PropertyType is never called: with a name given, EditedProperties returns before it
    // reaches the scan.
    Registry.RegisterPropertyEditor(Is<TQvnComApi>(), codePage, nullptr, PropertyEditor<TCodePageProperty>());
    Registry.RegisterComponentEditor(Is<TQvnIndFile>(), ComponentEditor<TQvnIndFileEditor>());
    Registry.RegisterPropertyEditor(Is<TQvnLPD>(), codePage, nullptr, PropertyEditor<TCodePageProperty>());
    Registry.RegisterPropertyEditor(Is<TQvn3287>(), QStringLiteral("Printer"), nullptr,
                                    PropertyEditor<TQvnPrinterProperty>());
    Registry.RegisterPropertyEditor(Is<TQvn3812>(), QStringLiteral("Printer"), nullptr,
                                    PropertyEditor<TQvnPrinterProperty>());
    Registry.RegisterPropertyEditor(Is<TQvnLPD>(), QStringLiteral("QueuePrinter"), nullptr,
                                    PropertyEditor<TQvnPrinterProperty>());
    // The form editor offers a widget's own enumerations as lists; a tile's sheet
    // shows them as text, so their names are offered here.
    Registry.RegisterPropertyEditor([](QObject *Component) { return !Component->isWidgetType(); }, QString(),
                                    [](const QMetaProperty &Property) {
                                        // isEnumType is also true for flag sets, which the same
                                        // editor handles. Read-only properties and those not meant
                                        // for the designer are left out.
                                        return Property.isEnumType() && Property.isWritable() &&
                                               Property.isDesignable();
                                    },
                                    PropertyEditor<TEnumProperty>());
    Registry.RegisterComponentEditor(Is<TQvnStatusBar>(), ComponentEditor<TQvnStatusBarEditor>());
}

} // namespace qvn
