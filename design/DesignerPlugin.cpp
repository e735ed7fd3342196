#include "design/DesignerPlugin.h"

#include "design/DesignerPluginExtensions.h"
#include "design/DesignerPluginTile.h"
#include "screen/uQvnScreen.h"
#include "screen/uQvnScreenEd.h"

#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QExtensionManager>

#include <QIcon>
#include <QMetaProperty>
#include <QPainter>
#include <QPixmap>

namespace qvn {

// ---- PaletteWidget

namespace {
// "TQvn3270E" of "qvn::TQvn3270E": what the palette shows.
QString WithoutNamespace(const QString &ClassName) { return ClassName.section(QStringLiteral("::"), -1); }
} // namespace

PaletteWidget::PaletteWidget(DesignerPlugin &Plugin, const TPaletteEntry &Entry, QObject *Parent)
    : QObject(Parent), FPlugin(Plugin), FEntry(Entry)
{
}

QString PaletteWidget::toolTip() const { return WithoutNamespace(FEntry.ClassName); }

// The class name without "TQvn" on a tile of its own colour, so that each
// component is told apart at a glance.
QIcon PaletteWidget::icon() const
{
    const QString className = WithoutNamespace(FEntry.ClassName);
    QString text = className.startsWith(QLatin1String("TQvn")) ? className.mid(4) : className.mid(1);
    text = text.left(4);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv(int(qHash(className) % 360), 150, 150));
    painter.drawRoundedRect(pixmap.rect().adjusted(1, 1, -1, -1), 5, 5);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return QIcon(pixmap);
}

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
    const QString name = WithoutNamespace(FEntry.ClassName).mid(1);
    QString properties;
    if (FEntry.WidgetMeta) {
        // A widget names the targets of its references in string properties of its own.
        const QMetaObject *meta = FEntry.WidgetMeta;
        for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
            if (meta->property(i).isWritable() && FormReferences::IsReference(meta->property(i)))
                properties += QStringLiteral("<property name=\"%1\" stdset=\"0\"><string></string></property>")
                                  .arg(QString::fromLatin1(FormReferences::NameProperty(meta->property(i).name())));
    }
    // The palette shows the class without its namespace.
    return QStringLiteral("<ui language=\"c++\" displayname=\"%4\"><widget class=\"%1\" name=\"%2\">%3</widget></ui>")
        .arg(FEntry.ClassName, name, properties, WithoutNamespace(FEntry.ClassName));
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
