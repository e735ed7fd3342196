#pragma once
// What the designer plugin offers: the components on their palette page, in
// palette order, and the editors, each registered for the components (and
// properties) it edits. Register fills a registry; the plugin builds its
// palette entries and its editor menus from it.

#include "design/uQvnEditors.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMetaProperty;
class QWidget;

namespace qvn {

class TComponent;

// One component on the palette: a non-visual component (NewComponent) or a
// widget (NewWidget).
struct TPaletteEntry {
    QString Page;
    // The class as forms name it ("qvn::TQvn3270E").
    QString ClassName;
    QString IncludeFile;
    std::function<TComponent *()> NewComponent;
    std::function<QWidget *(QWidget *Parent)> NewWidget;
    // The widget's class (widgets only).
    const QMetaObject *WidgetMeta = nullptr;
};

using TComponentFilter = std::function<bool(QObject *Component)>;
using TComponentEditorFactory = std::function<std::unique_ptr<TComponentEditor>(QObject *, TDesigner &)>;
using TPropertyEditorFactory =
    std::function<std::unique_ptr<TPropertyEditor>(QObject *, const QString &Property, TDesigner &)>;

class TDesignRegistry {
public:
    void RegisterComponents(const QString &Page, const TPaletteEntry &Entry);
    void RegisterComponentEditor(TComponentFilter Edits, TComponentEditorFactory New);
    // A property editor for the property PropertyName of the components Edits
    // accepts; with an empty name, for every meta-property PropertyType accepts.
    void RegisterPropertyEditor(TComponentFilter Edits, const QString &PropertyName,
                                std::function<bool(const QMetaProperty &)> PropertyType, TPropertyEditorFactory New);

    const std::vector<TPaletteEntry> &Palette() const { return FPalette; }
    const TPaletteEntry *FindEntry(const QString &ClassName) const;
    // The editors of one component, in registration order.
    std::vector<std::unique_ptr<TComponentEditor>> ComponentEditors(QObject *Component, TDesigner &Designer) const;
    std::vector<std::unique_ptr<TPropertyEditor>> PropertyEditors(QObject *Component, TDesigner &Designer) const;
    bool HasEditors(QObject *Component) const;

private:
    struct TComponentEditorEntry {
        TComponentFilter Edits;
        TComponentEditorFactory New;
    };
    struct TPropertyEditorEntry {
        TComponentFilter Edits;
        QString PropertyName;
        std::function<bool(const QMetaProperty &)> PropertyType;
        TPropertyEditorFactory New;
    };
    // The property names an entry edits on one component.
    static std::vector<QString> EditedProperties(const TPropertyEditorEntry &Entry, QObject *Component);

    std::vector<TPaletteEntry> FPalette;
    std::vector<TComponentEditorEntry> FComponentEditors;
    std::vector<TPropertyEditorEntry> FPropertyEditors;
};

// The palette page of every component.
inline const QString PalettePage = QStringLiteral("Quolvane");

// Puts the 19 components on the palette page, then registers the editors.
void Register(TDesignRegistry &Registry);

} // namespace qvn
