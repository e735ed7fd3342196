#pragma once
// TfrmMacros, the manager dialog of the macros in a profile store: rename,
// delete, export to and import from ".qvm" files. RegisterScreenForms makes
// TQvnMacro::ShowEditor open it.

#include "screen/uQvnMacro.h"

#include <QDialog>

#include <functional>

class QLineEdit;
class QListWidget;

namespace qvn {

class TfrmMacros : public QDialog, public TQvnMacroEditorForm {
    Q_OBJECT
public:
    explicit TfrmMacros(QWidget *Parent = nullptr);
    bool Execute(TQvnMacro &Macro) override;
    // Binds the macro and lists its store's macros.
    void SetMacro(TQvnMacro *Macro);

    // The actions of the buttons and the "&File" menu.
    void RenameClick();
    void DeleteClick();
    void ExportClick();
    void ImportClick();

    QListWidget *lvMacros = nullptr;
    QLineEdit *eMacroName = nullptr;
    // Replaceable for headless use: messages, the yes/no question, the file choosers.
    std::function<void(const QString &Text)> ShowMessage;
    std::function<bool(const QString &Text)> Confirm;
    std::function<QString()> AskSaveFile;
    std::function<QString()> AskOpenFile;

private:
    void Fill();
    QString Selected() const;
    // A button's work: what it throws is logged and shown, never raised into Qt.
    void Guarded(const QString &Action, const std::function<void()> &Work);
    TQvnMacro *FMacro = nullptr;
};


} // namespace qvn
