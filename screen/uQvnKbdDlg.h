#pragma once
// TKeyboardEditor: the dialog in which a user edits the keyboards of one
// keyboard map: picks a keyboard, sees its functions with their chords, makes
// chords by clicking keys on a picture of a PC keyboard, copies, renames,
// deletes, enables and activates keyboards, and imports and exports them as XML
// or ".kbd" files. It edits a working copy; the map takes the copy over when the
// dialog closes. RegisterScreenForms (uQvnScreenEd.h) makes maps open it (and ask for names).

#include "screen/uQvnKbdMap.h"

#include <QDialog>

#include <functional>
#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace qvn {

enum TKeybEditType { etNone = 0, etInsert = 1, etModify = 2 };

class TKeyboardEditor : public QDialog, public TQvnKeyboardEditorForm {
    Q_OBJECT
public:
    explicit TKeyboardEditor(QWidget *Parent = nullptr);
    ~TKeyboardEditor() override;

    // TQvnKeyboardEditorForm
    void SetKeyboardMap(TQvnCustomKeyboardMap *Map) override;
    void Execute() override { exec(); }
    const TQvnKeyboards &Keyboards() const override { return *FKeyboards; }
    QString SelectedName() const override;

    TQvnKeyboard *GetCurrentKbd() const;
    TQvnKeybFunction *GetCurrentFnc() const;
    TQvnKeybMap *GetCurrentMap() const;
    TKeybEditType EditType() const { return FKeybEditType; }
    int DefaultIndex() const { return FDefaultIndex; }

    // The questions the dialog asks; tests answer them instead of a user.
    std::function<bool(const QString &Caption, const QString &Text)> Confirm;
    std::function<void(const QString &Text)> ShowMessage;
    std::function<bool(const QString &Caption, const QString &Prompt, QString &Value)> InputQuery;
    // The file chosen for import (Save false) or export; FilterIndex 1 XML, 2 ".kbd", 3 all. Empty: cancelled.
    std::function<QString(bool Save, int &FilterIndex)> ChooseFile;

    // The controls, by their names.
    QComboBox *cmbListNames;
    QCheckBox *chkEnabled, *chkViewAll;
    QTreeWidget *vwFuncList, *vwMapList;
    QPushButton *btnNewMap, *btnEditMap, *btnRemoveMap, *btnViewKeyb, *btnCopyAs, *btnDelete, *btnRename,
        *btnSetDefault, *btnKbdAccept, *btnKbdCancel, *btnClose;
    QToolButton *btnFile;
    QAction *Import1, *Export1, *Exit1;
    // The key button of a scan code; null when the picture has none.
    QToolButton *KeyButton(int ScanCode) const;
    int KeyButtonCount() const { return int(FKeys.size()); }

    void cmbListNamesChange();
    void vwFuncListClick();
    void vwMapListClick();
    void chkEnabledClick();
    void btnViewKeybClick();
    void btnNewMapClick();
    void btnEditMapClick();
    void btnRemoveMapClick();
    void btnKbdAcceptClick();
    void btnKbdCancelClick();
    void btnCopyAsClick();
    void btnDeleteClick();
    void btnRenameClick();
    void btnSetDefaultClick();
    void Import1Click();
    void Export1Click();
    void Exit1Click();
    void KeyboardClick(QToolButton *Key);
    void KeyInsertDblClick();

    void DrawKeyboard();
    void DrawMap();
    void RemovingMap();
    void UpdateListNames();
    void SetEditable(TKeybEditType Type);

protected:
    void showEvent(QShowEvent *Event) override;
    void done(int Result) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void BuildKeyboardPanel();
    void RefreshFunctionCell();
    int FindPressedKeyButton() const;
    void ShowKeyboardPanel(bool Show);

    int FDefaultIndex = 0;
    TQvnCustomKeyboardMap *FKeyboardMap = nullptr;
    TKeybEditType FKeybEditType = etNone;
    std::unique_ptr<TQvnKeyboards> FKeyboards;
    QWidget *pnlKeyboard;
    QLabel *lblCover;
    std::map<int, QToolButton *> FKeys;
    bool FPictureShown = false;
};

} // namespace qvn
