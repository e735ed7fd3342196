/*
 * Puts a non-visual component into a tile widget and passes the form's values on to it, and links
 * components that a form names by object name. A dynamic property set on a tile arrives in
 * event(), which writes it through SetComponentProperty; that converts names and numbers, and
 * hands references to FormReferences. A name without a matching object yet stays pending there. A
 * queued FinishLoading then resolves the pending names of the whole window and only afterwards
 * ends the loading of the tiles' components. Widget components have no tile, so an event filter
 * picks up their reference names.
 */
#include "design/DesignerPluginTile.h"

#include <QDynamicPropertyChangeEvent>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qvn {

// ---- FormReferences

FormReferences::FormReferences(QWidget *Holder, QObject *Component)
    : QObject(Holder), FHolder(Holder), FComponent(Component)
{
    // Holder and component are the same object only for a widget component. A tile sees its
    // dynamic properties in its own event(), so it needs no filter.
    if (Holder == Component)
        Holder->installEventFilter(this);
}

bool FormReferences::IsReference(const QMetaProperty &Property)
{
    return (Property.metaType().flags() & QMetaType::PointerToQObject) != 0;
}

// True means that the name was accepted, not that the link exists: the target may still be
// pending, or Resolve may have dropped it with a warning. False means that the component is gone
// or has no such reference property.
bool FormReferences::Set(const QByteArray &Reference, const QString &Target)
{
    if (!FComponent)
        return false;
    const QMetaObject *meta = FComponent->metaObject();
    const QMetaProperty property = meta->property(meta->indexOfProperty(Reference));
    if (!property.isValid() || !IsReference(property))
        return false;
    // An earlier pending name goes first; otherwise a later Resolve would set the old target again
    // after the reference was cleared.
    FPending.erase(Reference);
    // A variant built from the type and a null source holds a null pointer of exactly the
    // property's type, which clears the link at once.
    if (Target.isEmpty())
        return property.write(FComponent, QVariant(property.metaType(), nullptr));
    FPending[Reference] = Target;
    Resolve();
    if (!FPending.empty())
        ScheduleFinish();
    return true;
}

QString FormReferences::Target(const QByteArray &Reference) const
{
    // The pending name wins, because until it is resolved the property still holds the previous
    // target.
    if (auto pending = FPending.find(Reference); pending != FPending.end())
        return pending->second;
    QObject *target = FComponent ? FComponent->property(Reference).value<QObject *>() : nullptr;
    return target ? target->objectName() : QString();
}

// Looks at the root first and then at its descendants at any depth. Whether the search meets the
// tile or its component first, the result is the component; a tile whose component is gone gives
// null, which leaves the name pending.
QObject *FormReferences::FindByName(QWidget *Root, const QString &Name)
{
    QList<QObject *> candidates;
    if (Root->objectName() == Name)
        candidates << Root;
    candidates << Root->findChildren<QObject *>(Name);
    for (QObject *candidate : candidates) {
        // A tile and its component share the name; the component is meant.
        if (auto *tile = qobject_cast<ComponentTile *>(candidate))
            return tile->Component();
        return candidate;
    }
    return nullptr;
}

void FormReferences::Resolve()
{
    if (!FComponent)
        return;
    QWidget *root = FHolder->window();
    const QMetaObject *meta = FComponent->metaObject();
    // Names without an object stay for the next round. A found target leaves the map even when the
    // write fails, for instance because it is of the wrong class, so the warning is not repeated.
    // The iterator comes from erase because the erased one is no longer valid.
    for (auto pending = FPending.begin(); pending != FPending.end();) {
        QObject *target = FindByName(root, pending->second);
        if (!target) {
            ++pending;
            continue;
        }
        if (!meta->property(meta->indexOfProperty(pending->first)).write(FComponent, QVariant::fromValue(target)))
            qWarning("%s: %s cannot refer to %s", qPrintable(FHolder->objectName()), pending->first.constData(),
                     qPrintable(pending->second));
        pending = FPending.erase(pending);
    }
}

void FormReferences::ScheduleFinish()
{
    // The flag spares a second queued call from this object only. With three tiles on a form three
    // calls are queued: the first one does the work for the whole window, and the others find only
    // names that still have no object.
    if (FFinishScheduled)
        return;
    FFinishScheduled = true;
    // Queued: a form loader creates the widgets one by one and applies their
    // properties before the next exists; the queue runs once the form is whole.
    QMetaObject::invokeMethod(this, [this] { FinishLoading(FHolder); }, Qt::QueuedConnection);
}

void FormReferences::FinishLoading(QWidget *Member)
{
    QWidget *root = Member->window();
    // Setting a reference runs a component's setter, which may delete other objects of the form;
    // the guarded pointers turn null then and are skipped.
    QList<QPointer<FormReferences>> all;
    for (FormReferences *references : root->findChildren<FormReferences *>())
        all << references;
    for (const QPointer<FormReferences> &references : all)
        if (references) {
            references->Resolve();
            // Cleared after resolving, so that a name set later can queue a new round.
            references->FFinishScheduled = false;
        }
    // A separate loop after all references are resolved: a component that acts on the end of its
    // loading can already use its links. The state check keeps a later round from ending the same
    // loading twice.
    for (ComponentTile *tile : root->findChildren<ComponentTile *>())
        if (tile->Component() && tile->Component()->HasState(csLoading))
            tile->Component()->EndLoading();
}

bool FormReferences::eventFilter(QObject *Watched, QEvent *Event)
{
    // For QvnComName the last four letters are cut off and QvnCom is looked up; the name counts
    // only if that is a reference property. Removing the dynamic property also comes here and
    // reads as an empty name, which clears the reference.
    if (Watched == FHolder && FComponent && Event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(Event)->propertyName();
        if (name.endsWith("Name")) {
            const QByteArray reference = name.chopped(4);
            const QMetaObject *meta = FComponent->metaObject();
            const int index = meta->indexOfProperty(reference);
            if (index >= 0 && IsReference(meta->property(index)))
                Set(reference, FHolder->property(name).toString());
        }
    }
    // The event is only observed, so the widget still gets it and keeps the name as its dynamic
    // property.
    return false;
}

// ---- ComponentTile

namespace {

// The meta-object of the tiles of one component class: ComponentTile's, under the
// component's class name, with ComponentTile as its super class.
class TileClass {
public:
    // Sizes the table in whole uints: two for offset and length, then the text with its
    // terminator, rounded up. A name of 7 characters needs 8 bytes or 2 uints, so the table has 4
    // uints and the text starts at byte 8.
    explicit TileClass(const QByteArray &Name)
        : FStrings(new uint[2 + (Name.size() + 1 + sizeof(uint) - 1) / sizeof(uint)]())
    {
        // One string: its offset from the table's start and its length, then the text.
        FStrings[0] = 2 * sizeof(uint);
        FStrings[1] = uint(Name.size());
        std::memcpy(FStrings.get() + 2, Name.constData(), Name.size() + 1);
        // The copied meta-data still refers to strings by index, and the new table has only the
        // class name. ComponentTile must therefore declare no signals, slots, properties or other
        // entries that need further strings.
        FMeta = ComponentTile::staticMetaObject;
        // With ComponentTile as super class, qobject_cast and findChildren for ComponentTile still
        // find these tiles.
        FMeta.d.superdata = &ComponentTile::staticMetaObject;
        FMeta.d.stringdata = FStrings.get();
    }
    const QMetaObject *Meta() const { return &FMeta; }

    static const TileClass &Of(const QString &ClassName)
    {
        // Tiles keep a plain pointer to the meta-object, so entries are never removed, and they
        // sit behind unique_ptr so that their address stays the same. The map has no lock; tiles
        // are widgets and belong to the GUI thread.
        static std::map<QString, std::unique_ptr<TileClass>> classes;
        std::unique_ptr<TileClass> &entry = classes[ClassName];
        if (!entry)
            entry = std::make_unique<TileClass>(ClassName.toLatin1());
        return *entry;
    }

private:
    std::unique_ptr<uint[]> FStrings;
    QMetaObject FMeta;
};

class NamedTile final : public ComponentTile {
public:
    // While the base constructor runs, metaObject() is still ComponentTile's own; the component's
    // class name shows only once the tile is complete.
    NamedTile(const QString &ClassName, TComponent *Component, bool Designing, QWidget *Parent)
        : ComponentTile(ClassName, Component, Designing, Parent), FMeta(TileClass::Of(ClassName).Meta())
    {
    }
    const QMetaObject *metaObject() const override { return FMeta; }
    void *qt_metacast(const char *Name) override
    {
        // Both names are answered: the component's class name here, ComponentTile and its bases by
        // the inherited method.
        return Name && std::strcmp(Name, FMeta->className()) == 0 ? this : ComponentTile::qt_metacast(Name);
    }

private:
    const QMetaObject *FMeta;
};

// The number an enumeration or set value holds, whatever the width of its type.
qint64 EnumNumber(const QVariant &Value)
{
    const void *data = Value.constData();
    // Reads exactly as many bytes as the type has. One and two bytes are read unsigned, so a
    // one-byte 200 stays 200 and does not become -56. Other sizes give 0.
    switch (Value.metaType().sizeOf()) {
    case 1: return *static_cast<const quint8 *>(data);
    case 2: return *static_cast<const quint16 *>(data);
    case 4: return *static_cast<const qint32 *>(data);
    case 8: return *static_cast<const qint64 *>(data);
    default: return 0;
    }
}

// A value of the enumeration or set type of Property that holds Number.
QVariant EnumValue(const QMetaProperty &Property, qint64 Number)
{
    const QMetaType type = Property.metaType();
    const quint8 b = quint8(Number);
    const quint16 w = quint16(Number);
    const qint32 d = qint32(Number);
    // The variant copies as many bytes as the type has from the address given, so the source must
    // have the same width. Passing the 64-bit number for a one-byte type would pick the wrong byte
    // on a big-endian machine.
    switch (type.sizeOf()) {
    case 1: return QVariant(type, &b);
    case 2: return QVariant(type, &w);
    case 4: return QVariant(type, &d);
    case 8: return QVariant(type, &Number);
    default: return QVariant();
    }
}

} // namespace

ComponentTile *ComponentTile::New(const QString &ClassName, TComponent *Component, bool Designing, QWidget *Parent)
{
    return new NamedTile(ClassName, Component, Designing, Parent);
}

ComponentTile::ComponentTile(const QString &ClassName, TComponent *Component, bool Designing, QWidget *Parent)
    : QWidget(Parent), FClassName(ClassName), FComponent(Component), FReferences(new FormReferences(this, Component))
{
    // From here on the component belongs to the tile.
    FComponent->setParent(this);
    setToolTip(ClassName);
    const QMetaObject *meta = FComponent->metaObject();
    // Starts behind QObject's own properties, which leaves out objectName. The defaults are read
    // before the form sets anything, and through ComponentProperty, so an enumeration's default is
    // kept as text, just as a form keeps it.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isReadable() && !FormReferences::IsReference(property))
            FDefaults[property.name()] = ComponentProperty(property.name());
    }
    // The component answers to the tile's name, so forms find it by that name.
    connect(this, &QObject::objectNameChanged, this, [this](const QString &Name) {
        if (!FComponent)
            return;
        FComponent->setObjectName(Name);
        FComponent->SetName(Name);
    });
    if (Designing) {
        FComponent->SetDesigning(true);
    } else {
        // A form being built: the component loads until the whole form is there.
        FComponent->BeginLoading();
        // Hidden explicitly, so that showing the form does not show the tile along with it.
        setVisible(false);
        // Needed even without references, because FinishLoading is also what ends the loading
        // begun above.
        FReferences->ScheduleFinish();
    }
}

ComponentTile::~ComponentTile()
{
    // The component goes while its tile (and the form around it) still stands,
    // so that components linked to it are told first.
    delete FReferences;
    // The guarded pointer is null if the component was freed elsewhere, and deleting null does
    // nothing.
    delete FComponent.data();
}

// An unknown name or a lost component gives an invalid variant. A reference gives the target's
// name, an enumeration its key names, and other types the plain value.
QVariant ComponentTile::ComponentProperty(const QByteArray &Name) const
{
    if (!FComponent)
        return QVariant();
    const QMetaObject *meta = FComponent->metaObject();
    const int index = meta->indexOfProperty(Name);
    if (index < 0)
        return QVariant();
    const QMetaProperty property = meta->property(index);
    if (FormReferences::IsReference(property))
        return FReferences->Target(Name);
    const QVariant value = property.read(FComponent);
    if (!property.isEnumType())
        return value;
    // Enumerations and sets by name ("a|b"): a form keeps them as text that a form loader gives back.
    const QMetaEnum names = property.enumerator();
    const int number = int(EnumNumber(value));
    // A set with two bits on reads as two names joined by a bar. A plain enumeration's number
    // without a name gives an empty text.
    return QString::fromLatin1(names.isFlag() ? names.valueToKeys(number) : QByteArray(names.valueToKey(number)));
}

namespace {

// The bounds of the numbers a form may give: a port is a TCP port, or 0 where
// the component starts without one (a trace server that is off).
bool InRange(const QByteArray &Name, qint64 Number, const QVariant &Default, QString &Why)
{
    if (Name != "Port")
        return true;
    // With default 0, the number 0 is accepted; with default 23 it is refused, as is 65536 with
    // either. The isValid check matters because an invalid default also converts to 0.
    const bool off = Number == 0 && Default.isValid() && Default.toLongLong() == 0;
    if ((Number >= 1 && Number <= 65535) || off)
        return true;
    Why = QStringLiteral("a port is 1 to 65535");
    return false;
}

} // namespace

bool ComponentTile::SetComponentProperty(const QByteArray &Name, const QVariant &Value, QString *Why)
{
    QString why;
    const bool done = WriteComponentProperty(Name, Value, why);
    if (!done && Why) {
        const QString shown = Value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(Value.toByteArray())
                                                                       : Value.toString();
        *Why = QStringLiteral("%1 = \"%2\": %3").arg(QString::fromLatin1(Name), shown, why);
    }
    return done;
}

bool ComponentTile::WriteComponentProperty(const QByteArray &Name, const QVariant &Value, QString &Why)
{
    if (!FComponent) {
        Why = QStringLiteral("the component is gone");
        return false;
    }
    const QMetaObject *meta = FComponent->metaObject();
    const int index = meta->indexOfProperty(Name);
    if (index < 0) {
        Why = QStringLiteral("no such property");
        return false;
    }
    // The kind of the property decides the path: a reference goes to FormReferences, enumerations
    // and integers are checked and converted, and other types reach the setter as they came.
    const QMetaProperty property = meta->property(index);
    if (FormReferences::IsReference(property))
        return FReferences->Set(Name, Value.toString());
    QVariant value = Value;
    const bool text = value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
    if (property.isEnumType()) {
        const QMetaEnum names = property.enumerator();
        bool ok = false;
        qint64 number = 0;
        if (text) {
            // Names, each with or without its scope ("Scope::key"); a set's joined by '|', none for the empty set.
            QByteArrayList keys;
            for (const QByteArray &key : value.toByteArray().split('|'))
                if (const QByteArray bare = key.mid(key.lastIndexOf(':') + 1).trimmed(); !bare.isEmpty())
                    keys << bare;
            // An empty text is a valid empty set and leaves the number at 0. For a plain
            // enumeration the empty key matches nothing and is refused below.
            if (names.isFlag() && keys.isEmpty())
                ok = true;
            else if (names.isFlag())
                number = names.keysToValue(keys.join('|'), &ok);
            else
                number = names.keyToValue(keys.value(0), &ok);
        } else if (value.metaType() == property.metaType()) {
            number = EnumNumber(value);
            ok = true;
        } else {
            number = value.toLongLong(&ok); // forms written before kept numbers
        }
        // A number must match a key of a plain enumeration. A set's number is taken as it is,
        // since it may combine several keys.
        if (!ok || (!names.isFlag() && !names.valueToKey(int(number)))) {
            QStringList keys;
            for (int i = 0; i < names.keyCount(); ++i)
                keys << QString::fromLatin1(names.key(i));
            Why = QStringLiteral("not %1 of %2 (%3)")
                      .arg(names.isFlag() ? QStringLiteral("a set") : QStringLiteral("a value"),
                           QString::fromLatin1(names.name()), keys.join(QStringLiteral(", ")));
            return false;
        }
        value = EnumValue(property, number);
    } else if (const int type = property.metaType().id(); type == QMetaType::Int || type == QMetaType::UInt ||
                                                           type == QMetaType::LongLong || type == QMetaType::Short ||
                                                           type == QMetaType::UShort) {
        bool ok = true;
        // Text may have blanks around it: " 23 " is 23, while "23x" is refused.
        const qint64 number = text ? value.toString().trimmed().toLongLong(&ok) : value.toLongLong(&ok);
        if (!ok) {
            Why = QStringLiteral("not a number");
            return false;
        }
        if (!InRange(Name, number, DefaultValue(Name), Why))
            return false;
        // The checked number replaces the text; write() converts it to the property's own integer
        // type.
        value = QVariant(number);
    }
    // Fails for a property that cannot be written or a value that cannot be converted to its type.
    if (!property.write(FComponent, value)) {
        Why = QStringLiteral("refused by %1").arg(FClassName);
        return false;
    }
    return true;
}

// References and unreadable properties are not recorded at construction and give an invalid
// variant.
QVariant ComponentTile::DefaultValue(const QByteArray &Name) const
{
    const auto found = FDefaults.find(Name);
    return found == FDefaults.end() ? QVariant() : found->second;
}

bool ComponentTile::event(QEvent *Event)
{
    if (Event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent *>(Event)->propertyName();
        const QVariant value = property(name);
        // Removing the tile's copy below raises this event again, now with an invalid value, and
        // the isValid check ends it there. The copy goes even when the value was refused. Names
        // that the component lacks stay on the tile, as do those with Qt's internal prefix.
        if (value.isValid() && FComponent && !name.startsWith("_q_") && FComponent->metaObject()->indexOfProperty(name) >= 0) {
            // A form's value that does not fit is refused and named; the default stays.
            if (QString why; !SetComponentProperty(name, value, &why))
                qWarning("%s (%s): %s", qPrintable(objectName()), qPrintable(FClassName), qPrintable(why));
            // The component holds the value now; the tile keeps no copy.
            setProperty(name, QVariant());
        }
        return true;
    }
    return QWidget::event(Event);
}

namespace {
constexpr int TilePadding = 10;
} // namespace

QString ComponentTile::Caption(int Width) const
{
    // The class name; where it does not fit, without "TQvn" (what tells the
    // components apart is at the end: TQvnXmlBroker, TQvnXmlClient, ...).
    const QString name = FClassName.section(QStringLiteral("::"), -1);
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(name) <= Width)
        return name;
    // TQvnXmlBroker becomes XmlBroker, and an ellipsis replaces the end only if that is still too
    // wide.
    const QString bare = name.startsWith(QLatin1String("TQvn")) ? name.mid(4) : name;
    return metrics.elidedText(bare, Qt::ElideRight, Width);
}

QSize ComponentTile::sizeHint() const
{
    const QString name = FClassName.section(QStringLiteral("::"), -1);
    // The padding of 10 exceeds the 4 pixels paintEvent keeps free: a name 100 pixels wide asks
    // for 110, leaves 106 for the caption and is shown whole. Short names still get 72.
    return QSize(std::max(72, fontMetrics().horizontalAdvance(name) + TilePadding), 28);
}

void ComponentTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Button));
    // One pixel less in width and height keeps the right and lower outline inside the widget.
    painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 4, 4);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, Caption(width() - 4));
}

} // namespace qvn
