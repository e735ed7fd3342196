#pragma once
// The Qt Designer plugin: one palette entry per component of the registry,
// all on one page. Non-visual components are placed as tiles; widgets as
// themselves. The form editor's first call to initialize turns design time
// on for what the plugin creates from then on, shows the library's dialogs
// through its forms libraries and installs the property sheets and task menus.

#include "design/uQvnRegister.h"

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <QObject>
#include <QPointer>

class QExtensionManager;

namespace qvn {

class DesignerPlugin;

class PaletteWidget : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
    PaletteWidget(DesignerPlugin &Plugin, const TPaletteEntry &Entry, QObject *Parent);

    QString name() const override { return FEntry.ClassName; }
    QString group() const override { return FEntry.Page; }
    QString toolTip() const override;
    QString whatsThis() const override { return toolTip(); }
    QString includeFile() const override { return FEntry.IncludeFile; }
    QIcon icon() const override;
    bool isContainer() const override { return false; }
    QWidget *createWidget(QWidget *Parent) override;
    bool isInitialized() const override;
    void initialize(QDesignerFormEditorInterface *Core) override;
    QString domXml() const override;

private:
    DesignerPlugin &FPlugin;
    const TPaletteEntry &FEntry;
};

class DesignerPlugin : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)
public:
    explicit DesignerPlugin(QObject *Parent = nullptr);

    QList<QDesignerCustomWidgetInterface *> customWidgets() const override { return FWidgets; }

    bool Designing() const { return FDesigning; }
    void Initialize(QDesignerFormEditorInterface *Core);

private:
    TDesignRegistry FRegistry;
    QList<QDesignerCustomWidgetInterface *> FWidgets;
    bool FDesigning = false;
    // The form editors' extension managers the plugin's extensions are installed in.
    QList<QPointer<QExtensionManager>> FManagers;
};

} // namespace qvn
