/*
 * Gives the form editor a property sheet for component tiles and a task menu for widgets whose
 * object has registered editors. The extension manager asks one factory for both, object by
 * object. The sheet reads and writes the component through its tile, so the tile's own name and
 * position and the component's properties appear as one list. A menu action first records the
 * sheet's values, then runs its editor; changes the editor reports are compared with that record
 * and passed to the form window's cursor. Properties of widgets that are not tiles go to the
 * cursor without a comparison.
 */
#include "design/DesignerPluginExtensions.h"

#include "design/DesignerPluginTile.h"
#include "design/uQvnRegister.h"
#include "foundation/uQvnIntfLogg.h"
#include "runtime/Component.h"

#include <QtDesigner/QDesignerDynamicPropertySheetExtension>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QExtensionManager>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMetaProperty>

namespace qvn {

// ---- TilePropertySheet

TilePropertySheet::TilePropertySheet(ComponentTile *Tile, QObject *Parent) : QObject(Parent), FTile(Tile)
{
    // These two belong to the tile itself and come first. Without a component they are the whole
    // sheet. No method here adds or removes entries afterwards, so an index keeps its meaning for
    // the sheet's life.
    FEntries.push_back({"objectName", QStringLiteral("QObject"), true, true});
    FEntries.push_back({"geometry", QStringLiteral("QWidget"), true, true});
    if (!Tile->Component())
        return;
    const QMetaObject *meta = Tile->Component()->metaObject();
    // Starts behind QObject's own properties, so the component's objectName does not appear beside
    // the tile's. The group is the class that declares the property, which sorts inherited ones
    // under their base class.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // What the property editor cannot show is left to the component's editors.
        if (property.isReadable())
            FEntries.push_back({property.name(), QString::fromLatin1(property.enclosingMetaObject()->className()),
                                false, property.isWritable(), property.isDesignable()});
    }
}

int TilePropertySheet::count() const { return int(FEntries.size()); }

int TilePropertySheet::indexOf(const QString &Name) const
{
    const QByteArray name = Name.toLatin1();
    for (int i = 0; i < count(); ++i)
        if (FEntries[i].Name == name)
            return i;
    return -1;
}

QString TilePropertySheet::propertyName(int Index) const
{
    return Valid(Index) ? QString::fromLatin1(FEntries[Index].Name) : QString();
}

QString TilePropertySheet::propertyGroup(int Index) const { return Valid(Index) ? FEntries[Index].Group : QString(); }

void TilePropertySheet::setPropertyGroup(int Index, const QString &Group)
{
    if (Valid(Index))
        FEntries[Index].Group = Group;
}

// The tile's name and geometry have no default to return to; component properties have the tile's
// DefaultValue.
bool TilePropertySheet::hasReset(int Index) const { return Valid(Index) && !FEntries[Index].OfTile; }

bool TilePropertySheet::reset(int Index)
{
    if (!FTile || !hasReset(Index))
        return false;
    TEntry &entry = FEntries[Index];
    const bool ok = FTile->SetComponentProperty(entry.Name, FTile->DefaultValue(entry.Name));
    // Cleared even if the component refuses the default. isChanged then decides by comparing the
    // values, so a value that still differs keeps counting as changed.
    entry.Changed = false;
    return ok;
}

bool TilePropertySheet::isVisible(int Index) const { return Valid(Index) && FEntries[Index].Visible; }

void TilePropertySheet::setVisible(int Index, bool Visible)
{
    if (Valid(Index))
        FEntries[Index].Visible = Visible;
}

bool TilePropertySheet::isAttribute(int) const { return false; }

void TilePropertySheet::setAttribute(int, bool) {}

QVariant TilePropertySheet::property(int Index) const
{
    if (!FTile || !Valid(Index))
        return QVariant();
    const TEntry &entry = FEntries[Index];
    if (entry.OfTile)
        return FTile->property(entry.Name);
    // Texts go to the form as byte strings (UTF-8): the form editor hands text
    // strings back wrapped in a type of its own, byte strings as they are.
    const QVariant value = FTile->ComponentProperty(entry.Name);
    return value.typeId() == QMetaType::QString ? QVariant(value.toString().toUtf8()) : value;
}

void TilePropertySheet::setProperty(int Index, const QVariant &Value)
{
    if (!FTile || !Valid(Index))
        return;
    TEntry &entry = FEntries[Index];
    if (entry.OfTile) {
        FTile->setProperty(entry.Name, Value);
    } else if (QString why; !FTile->SetComponentProperty(entry.Name, Value, &why)) {
        // Typed into the sheet: said at once, and the value the component keeps is shown again.
        MsgLog(4, QStringLiteral("Designer (%1): %2").arg(FTile->objectName(), why));
        QMessageBox::warning(QApplication::activeWindow(), FTile->objectName(), why);
        return;
    }
    // Reached for tile properties and accepted values. A refused value has returned above and
    // leaves the flag as it was.
    entry.Changed = true;
}

bool TilePropertySheet::isChanged(int Index) const
{
    if (!FTile || !Valid(Index))
        return false;
    const TEntry &entry = FEntries[Index];
    // The tile's name and geometry always count as changed, so the form keeps them. An entry set
    // through the sheet counts as changed even if its value equals the default.
    if (entry.OfTile || entry.Changed)
        return true;
    // A value an editor changed behind the sheet is kept too: whatever differs
    // from the new component's value.
    const QVariant value = FTile->ComponentProperty(entry.Name);
    const QVariant initial = FTile->DefaultValue(entry.Name);
    // With a valid default the values are compared. Without one, non-empty text counts as a
    // change: a number 0 reads as "0" and is changed, an empty string is not.
    return initial.isValid() ? value != initial : !value.toString().isEmpty();
}

void TilePropertySheet::setChanged(int Index, bool Changed)
{
    if (Valid(Index))
        FEntries[Index].Changed = Changed;
}

bool TilePropertySheet::isEnabled(int Index) const { return Valid(Index) && FEntries[Index].Writable; }

// ---- FormDesigner

QDesignerPropertySheetExtension *FormDesigner::Sheet() const
{
    // Null when the widget is gone or stands in no form window; callers must check the result.
    QDesignerFormWindowInterface *form = FWidget ? QDesignerFormWindowInterface::findFormWindow(FWidget) : nullptr;
    return form ? qt_extension<QDesignerPropertySheetExtension *>(form->core()->extensionManager(), FWidget) : nullptr;
}

// Records the sheet's values by name before an editor runs. Modified needs this for tiles, because
// by then the component already holds the new values and the old ones can't be read any more.
// Other widgets need no record.
void FormDesigner::BeginEdit()
{
    FBefore.clear();
    if (!qobject_cast<ComponentTile *>(FWidget))
        return;
    if (QDesignerPropertySheetExtension *sheet = Sheet())
        for (int i = 0; i < sheet->count(); ++i)
            FBefore[sheet->propertyName(i)] = sheet->property(i);
}

void FormDesigner::Modified()
{
    QDesignerFormWindowInterface *form = FWidget ? QDesignerFormWindowInterface::findFormWindow(FWidget) : nullptr;
    if (!form)
        return;
    // What an editor changed goes through the form window's cursor, one undoable
    // step, so that the property sheet shows the new values at once.
    if (qobject_cast<ComponentTile *>(FWidget)) {
        if (QDesignerPropertySheetExtension *sheet = Sheet()) {
            form->beginCommand(QStringLiteral("Edit %1").arg(FWidget->objectName()));
            for (int i = 0; i < sheet->count(); ++i) {
                const QString name = sheet->propertyName(i);
                const QVariant value = sheet->property(i);
                const auto before = FBefore.find(name);
                // Sends on what really changed: with "A" recorded and "B" read now, the cursor
                // sets "B", while equal values add nothing to the undo step. Disabled and hidden
                // entries, and names without a record, are passed over.
                if (sheet->isEnabled(i) && sheet->isVisible(i) && before != FBefore.end() && before->second != value)
                    form->cursor()->setWidgetProperty(FWidget, name, value);
            }
            form->endCommand();
        }
        // The record serves one call. BeginEdit has to take a new one before further changes can
        // be found.
        FBefore.clear();
    } else {
        const QMetaObject *meta = FWidget->metaObject();
        // No record exists for an ordinary widget, so its writable, designable properties beyond
        // QWidget's own are all set to their current values. References are left out; their names
        // go through PropertyModified.
        for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.isWritable() && property.isDesignable() && !FormReferences::IsReference(property))
                form->cursor()->setWidgetProperty(FWidget, QString::fromLatin1(property.name()),
                                                  property.read(FWidget));
        }
    }
    form->setDirty(true);
}

void FormDesigner::PropertyModified(const QString &Name, const QVariant &Value)
{
    QDesignerFormWindowInterface *form = FWidget ? QDesignerFormWindowInterface::findFormWindow(FWidget) : nullptr;
    if (!form)
        return;
    // A widget's reference names are form properties of their own; a form written
    // without one gets it here.
    QDesignerPropertySheetExtension *sheet = Sheet();
    auto *dynamic =
        qt_extension<QDesignerDynamicPropertySheetExtension *>(form->core()->extensionManager(), FWidget);
    // Must come before the cursor call, which can set only a property the sheet knows.
    if (sheet && sheet->indexOf(Name) < 0 && dynamic && dynamic->dynamicPropertiesAllowed())
        dynamic->addDynamicProperty(Name, Value);
    form->cursor()->setWidgetProperty(FWidget, Name, Value);
    form->setDirty(true);
}

// ---- EditorTaskMenu

EditorTaskMenu::EditorTaskMenu(QWidget *Widget, QObject *Component, const TDesignRegistry &Registry,
                               QObject *Parent)
    : QObject(Parent), FDesigner(Widget), FComponentEditors(Registry.ComponentEditors(Component, FDesigner)),
      FPropertyEditors(Registry.PropertyEditors(Component, FDesigner))
{
    // Component editors fill the front of FActions and property editors follow.
    // preferredEditAction and taskActions find their actions by this order.
    for (const auto &editor : FComponentEditors) {
        auto *action = new QAction(editor->Verb(), this);
        // The lambda holds a plain pointer to an editor that this object's list owns. With this
        // object as context, the connection ends when the menu goes.
        connect(action, &QAction::triggered, this, [this, e = editor.get()] { Run(*e, e->Verb()); });
        FActions << action;
    }
    for (const auto &editor : FPropertyEditors) {
        // Created without text, since taskActions writes the caption afresh whenever the menu is
        // asked for.
        auto *action = new QAction(this);
        action->setObjectName(editor->PropertyName());
        connect(action, &QAction::triggered, this, [this, e = editor.get()] { Run(*e, e->PropertyName()); });
        FActions << action;
    }
}

EditorTaskMenu::~EditorTaskMenu() = default;

// Runs one editor for a menu action. Exceptions stop here, logged and shown to the user, because
// Qt does not support them passing out of a slot into its event loop. The record is taken first,
// so that the editor's changes can be told from the old values.
void EditorTaskMenu::Run(TDesignEditor &Editor, const QString &What)
{
    QString error;
    FDesigner.BeginEdit();
    try {
        Editor.Edit();
        return;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    MsgLog(1, QStringLiteral("Designer (%1): %2").arg(What, error));
    QMessageBox::warning(QApplication::activeWindow(), What, error);
}

QAction *EditorTaskMenu::preferredEditAction() const
{
    // A double-click runs the component editor, as the first verb.
    return FComponentEditors.empty() ? nullptr : FActions.first();
}

QList<QAction *> EditorTaskMenu::taskActions() const
{
    // Property actions show the property's current text.
    for (std::size_t i = 0; i < FPropertyEditors.size(); ++i) {
        const TPropertyEditor &editor = *FPropertyEditors[i];
        // Skips the component editors' actions: with two of them, the property editor at i = 1
        // owns FActions[3].
        FActions[int(FComponentEditors.size() + i)]->setText(
            QStringLiteral("%1: %2").arg(editor.PropertyName(), editor.GetValue()));
    }
    return FActions;
}

// ---- DesignerExtensions

DesignerExtensions::DesignerExtensions(const TDesignRegistry &Registry, QExtensionManager *Manager)
    : QExtensionFactory(Manager), FRegistry(Registry)
{
}

void DesignerExtensions::Install(const TDesignRegistry &Registry, QExtensionManager *Manager)
{
    // The manager is the factory's parent and deletes it. DesignerPlugin::Initialize calls this
    // once per manager; a second call would register another factory for the same extensions.
    auto *factory = new DesignerExtensions(Registry, Manager);
    Manager->registerExtensions(factory, Q_TYPEID(QDesignerPropertySheetExtension));
    Manager->registerExtensions(factory, Q_TYPEID(QDesignerTaskMenuExtension));
}

QObject *DesignerExtensions::createExtension(QObject *Object, const QString &Iid, QObject *Parent) const
{
    auto *tile = qobject_cast<ComponentTile *>(Object);
    // Null means that this factory offers nothing, and the manager can turn to another. Ordinary
    // widgets thereby keep the form editor's own property sheet.
    if (Iid == QLatin1String(Q_TYPEID(QDesignerPropertySheetExtension)))
        return tile ? new TilePropertySheet(tile, Parent) : nullptr;
    if (Iid != QLatin1String(Q_TYPEID(QDesignerTaskMenuExtension)))
        return nullptr;
    auto *widget = qobject_cast<QWidget *>(Object);
    // For a tile the editors are looked up by the component it stands for, while the menu still
    // gets the tile, the widget the form knows. For any other widget both are the same object.
    QObject *component = tile ? static_cast<QObject *>(tile->Component()) : Object;
    if (!widget || !FRegistry.HasEditors(component))
        return nullptr;
    return new EditorTaskMenu(widget, component, FRegistry, Parent);
}

} // namespace qvn
