#pragma once
// What the plugin adds to the form editor for its components: the property
// sheet of a tile (the tile's name and place, then the component's own
// properties) and the task menu of every component that has editors.

#include "design/uQvnEditors.h"

#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>

#include <QPointer>

#include <map>
#include <vector>

class QAction;
class QWidget;

namespace qvn {

class ComponentTile;
class TDesignRegistry;

class TilePropertySheet : public QObject, public QDesignerPropertySheetExtension {
    Q_OBJECT
    Q_INTERFACES(QDesignerPropertySheetExtension)
public:
    TilePropertySheet(ComponentTile *Tile, QObject *Parent);

    int count() const override;
    int indexOf(const QString &Name) const override;
    QString propertyName(int Index) const override;
    QString propertyGroup(int Index) const override;
    void setPropertyGroup(int Index, const QString &Group) override;
    bool hasReset(int Index) const override;
    bool reset(int Index) override;
    bool isVisible(int Index) const override;
    void setVisible(int Index, bool Visible) override;
    bool isAttribute(int Index) const override;
    void setAttribute(int Index, bool Attribute) override;
    QVariant property(int Index) const override;
    void setProperty(int Index, const QVariant &Value) override;
    bool isChanged(int Index) const override;
    void setChanged(int Index, bool Changed) override;
    bool isEnabled(int Index) const override;

private:
    struct TEntry {
        QByteArray Name;
        QString Group;
        // The tile's own property (name and place) rather than the component's.
        bool OfTile;
        bool Writable;
        bool Visible = true;
        bool Changed = false;
    };
    bool Valid(int Index) const { return Index >= 0 && Index < int(FEntries.size()); }

    QPointer<ComponentTile> FTile;
    std::vector<TEntry> FEntries;
};

// The designer as the editors of one widget on a form see it.
class FormDesigner : public TDesigner {
public:
    explicit FormDesigner(QWidget *Widget) : FWidget(Widget) {}
    // Before an editor runs: a tile's values as its sheet shows them, to tell
    // afterwards which ones the editor changed.
    void BeginEdit();
    void Modified() override;
    void PropertyModified(const QString &Name, const QVariant &Value) override;

private:
    QDesignerPropertySheetExtension *Sheet() const;

    QPointer<QWidget> FWidget;
    std::map<QString, QVariant> FBefore;
};

class EditorTaskMenu : public QObject, public QDesignerTaskMenuExtension {
    Q_OBJECT
    Q_INTERFACES(QDesignerTaskMenuExtension)
public:
    EditorTaskMenu(QWidget *Widget, QObject *Component, const TDesignRegistry &Registry, QObject *Parent);
    ~EditorTaskMenu() override;

    QAction *preferredEditAction() const override;
    QList<QAction *> taskActions() const override;

private:
    // Runs an editor from its action: what it throws is logged and shown, never
    // thrown into the form editor's event loop.
    void Run(TDesignEditor &Editor, const QString &What);

    FormDesigner FDesigner;
    std::vector<std::unique_ptr<TComponentEditor>> FComponentEditors;
    std::vector<std::unique_ptr<TPropertyEditor>> FPropertyEditors;
    QList<QAction *> FActions;
};

class DesignerExtensions : public QExtensionFactory {
    Q_OBJECT
public:
    DesignerExtensions(const TDesignRegistry &Registry, QExtensionManager *Manager);

    // Registers the factory for the property sheet and the task menu.
    static void Install(const TDesignRegistry &Registry, QExtensionManager *Manager);

protected:
    QObject *createExtension(QObject *Object, const QString &Iid, QObject *Parent) const override;

private:
    const TDesignRegistry &FRegistry;
};

} // namespace qvn
