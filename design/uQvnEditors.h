#pragma once
// The design-time editors: component editors that open a feature's own dialog,
// and property editors for code-page names, keyboard maps and printer layouts.
// Each editor is thin: it opens the dialog through the feature's registration
// point and then tells the designer that the form changed. The designer is
// reached only through TDesigner, so the editors know nothing of the form
// editor that hosts them.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QObject;

namespace qvn {

class TQvnCustomKeyboardMap;
class TQvnPrinter;

// Installs the dialogs the editors open at their registration points, but for
// the screen forms library's (RegisterScreenForms).
void RegisterEditorForms();

// The designer's side of an edit.
class TDesigner {
public:
    virtual ~TDesigner() = default;
    // The form changed: the edited component's values are written back into the
    // form and the form is marked modified.
    virtual void Modified() = 0;
    // One property got a new value through an editor: written back into the form
    // (undoable where the designer keeps an undo stack) and marked modified.
    virtual void PropertyModified(const QString &Name, const QVariant &Value) = 0;
};

// What every editor has: the component it edits and the designer to tell.
class TDesignEditor {
public:
    TDesignEditor(QObject *Component, TDesigner &Designer) : FComponent(Component), FDesigner(Designer) {}
    virtual ~TDesignEditor() = default;
    // Opens the editor's dialog (or value list) and applies the result.
    virtual void Edit() = 0;

protected:
    QObject *Component() const { return FComponent; }
    TDesigner &Designer() const { return FDesigner; }

private:
    QObject *FComponent;
    TDesigner &FDesigner;
};

// A component editor: Edit runs on the designer's double-click.
class TComponentEditor : public TDesignEditor {
public:
    using TDesignEditor::TDesignEditor;
    // The caption of the editor's action.
    virtual QString Verb() const = 0;
};

// A property editor of one property of a component.
class TPropertyEditor : public TDesignEditor {
public:
    TPropertyEditor(QObject *Component, const QString &PropertyName, TDesigner &Designer)
        : TDesignEditor(Component, Designer), FPropertyName(PropertyName) {}
    QString PropertyName() const { return FPropertyName; }
    // The text the designer shows for the property.
    virtual QString GetValue() const = 0;

private:
    QString FPropertyName;
};

// "CodePage" of a session or of the LPD server: the value is picked from the
// code-page list and passed to the component unchanged.
class TCodePageProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    QString GetValue() const override;
    // Every code page of the list, in list order, as "country [CPnnn]".
    QStringList GetValues() const;
    void SetValue(const QString &Value);
    void Edit() override;

    // Picks one of Values (Current selected first); false when cancelled.
    // Replaceable (tests answer it); by default a value-list dialog.
    static std::function<bool(const QString &Caption, const QStringList &Values, QString &Value)> PickValue;
};

// The connection dialog of a Telnet session.
class TQvnTelnetEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    QString Verb() const override;
    void Edit() override;
};

// The keyboard editor on one keyboard map.
class TQvnKeyboardMapEditor : public TComponentEditor {
public:
    TQvnKeyboardMapEditor(TQvnCustomKeyboardMap *Map, TDesigner &Designer);
    QString Verb() const override;
    void Edit() override;

private:
    TQvnCustomKeyboardMap *FMap;
};

// Any property that holds a keyboard map.
class TQvnKeyboardMapPropertyEditor : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    QString GetValue() const override;
    void Edit() override;
    // The keyboard map the property holds, if any.
    TQvnCustomKeyboardMap *Map() const;
};

// The screen style dialog of a screen control (and of the emulator).
class TQvnScreenEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    QString Verb() const override;
    void Edit() override;
};

// The macro manager.
class TQvnMacroEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    QString Verb() const override;
    void Edit() override;
};

// The file-transfer settings dialog; it edits the store's profiles, not the
// form, so the form is not marked modified.
class TQvnIndFileEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    QString Verb() const override;
    void Edit() override;
};

// The printer of a printer session or of the LPD server's queue.
class TQvnPrinterProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    QString GetValue() const override;
    void Edit() override;
    // The printer the component prints through, if any.
    TQvnPrinter *Printer() const;
};

// An enumeration or a set of a non-visual component, picked by name from the
// list of its names (a set: a check box per name).
class TEnumProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    // The names of the current value ("a|b" for a set).
    QString GetValue() const override;
    // Every name of the enumeration, in declaration order.
    QStringList GetValues() const;
    void Edit() override;
};

// The status bar's settings: the session and the emulator it follows, picked
// from the form's components.
class TQvnStatusBarEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    QString Verb() const override;
    void Edit() override;
};

// The hotspot editor.
class TQvnHotSpotEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    QString Verb() const override;
    void Edit() override;
};

} // namespace qvn
