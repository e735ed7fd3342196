#include "design/DesignerPlugin.h"

#include "design/DesignerPluginExtensions.h"
#include "design/DesignerPluginTile.h"
#include "screen/uQvnScreen.h"
#include "screen/uQvnScreenEd.h"

#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QExtensionManager>

#include <QIcon>
#include <QMetaProperty>

namespace qvn {

// ---- PaletteWidget

PaletteWidget::PaletteWidget(DesignerPlugin &Plugin, const TPaletteEntry &Entry, QObject *Parent)
    : QObject(Parent), FPlugin(Plugin), FEntry(Entry)
{
}

QString PaletteWidget::toolTip() const { return FEntry.ClassName.section(QStringLiteral("::"), -1); }

QIcon PaletteWidget::icon() const { return QIcon(); }

QWidget *PaletteWidget::createWidget(QWidget *Parent)
{
    if (FEntry.NewComponent)
        return ComponentTile::New(FEntry.ClassName, FEntry.NewComponent(), FPlugin.Designing(), Parent);
    QWidget *widget = FEntry.NewWidget(Parent);
    if (auto *screen = qobject_cast<TQvnScreen *>(widget))
        screen->SetDesigning(FPlugin.Designing());
    // The widget's references arrive by name (see FormReferences).
    new FormReferences(widget, widget);
    return widget;
}

// Every form editor of the process initializes the plugin for itself (its own
// extension manager); Initialize does the rest once.
bool PaletteWidget::isInitialized() const { return false; }

void PaletteWidget::initialize(QDesignerFormEditorInterface *Core) { FPlugin.Initialize(Core); }

QString PaletteWidget::domXml() const
{
    // The default object name is the class name without its "T".
    const QString name = FEntry.ClassName.section(QStringLiteral("::"), -1).mid(1);
    QString properties;
    if (FEntry.WidgetMeta) {
        // A widget names the targets of its references in string properties of its own.
        const QMetaObject *meta = FEntry.WidgetMeta;
        for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
            if (meta->property(i).isWritable() && FormReferences::IsReference(meta->property(i)))
                properties += QStringLiteral("<property name=\"%1\" stdset=\"0\"><string></string></property>")
                                  .arg(QString::fromLatin1(FormReferences::NameProperty(meta->property(i).name())));
    }
    return QStringLiteral("<ui language=\"c++\"><widget class=\"%1\" name=\"%2\">%3</widget></ui>")
        .arg(FEntry.ClassName, name, properties);
}

// ---- DesignerPlugin

DesignerPlugin::DesignerPlugin(QObject *Parent) : QObject(Parent)
{
    Register(FRegistry);
    for (const TPaletteEntry &entry : FRegistry.Palette())
        FWidgets << new PaletteWidget(*this, entry, this);
}

void DesignerPlugin::Initialize(QDesignerFormEditorInterface *Core)
{
    if (!FDesigning) {
        FDesigning = true;
        // The dialogs the editors open (the screen's in a unit of their own: their
        // header does not go with the hotspot editor's).
        RegisterEditorForms();
        RegisterScreenForms();
    }
    QExtensionManager *manager = Core ? Core->extensionManager() : nullptr;
    if (manager && !FManagers.contains(manager)) {
        FManagers << manager;
        DesignerExtensions::Install(FRegistry, manager);
    }
}

} // namespace qvn
