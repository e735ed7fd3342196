#pragma once
// TQvnHotSpotsDlg, the "Hot Spots Settings" dialog: the hotspot profiles of a
// set in its profile store, the hotspots of the selected profile with their
// pattern, action, area and style, the set's default area and style, and import
// and export of ".qvh" files. It works on a copy of the set and copies it back
// only on OK.

#include "session/uQvnHotspot.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QAction;

namespace qvn {

class TQvnHotSpotsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TQvnHotSpotsDlg(QWidget *Parent = nullptr);
    ~TQvnHotSpotsDlg() override;

    // The set edited; its contents are copied into the working copy.
    void SetQvnHotSpots(TQvnHotspots *Value);
    TQvnHotspots *WorkingCopy() const { return FQvnHotSpots; }
    quintptr HandleParent = 0;
    // Modal without a parent (OK applies, Cancel rolls the store back); embedded otherwise.
    void Edit();
    void ApplyChanges();

    // The user's answers, replaceable by tests: a yes/no question, a line of
    // text (null when cancelled), an error message, a file name (empty when cancelled).
    std::function<bool(const QString &Title, const QString &Text)> Confirm;
    std::function<QString(const QString &Title, const QString &Prompt, const QString &Default)> AskText;
    std::function<void(const QString &Title, const QString &Text)> ShowError;
    std::function<QString(bool Open)> ChooseFile;

    QToolButton *ToolButton1;
    QAction *File1, *Import1;
    QGroupBox *gbProfiles;
    QComboBox *cbProfiles;
    QPushButton *bAdd, *bRename, *bDelete;
    QTabBar *PageControl1;
    QStackedWidget *Pages;
    QLineEdit *edtDescription, *edtPattern, *edtActionData, *edtTestString;
    QPushButton *btnTestRegExp;
    QLabel *lblErrorText;
    QComboBox *cmbViewAs;
    QSpinBox *udStartRow, *udStartCol, *udEndRow, *udEndCol;
    QPushButton *btnSetAsDefault;
    QComboBox *colFg, *colBg;
    QComboBox *cmbHotSpots;
    QPushButton *btnAdd, *btnModify, *btnDelete;
    QPushButton *bOk, *btnClose;

    // The dialog's steps, each as its control runs it. The hotspot and profile
    // steps raise EQvnException on a validation error.
    void FormShow();
    void cbProfilesChange();
    void cmbHotSpotsChange();
    void cmbViewAsChange();
    void btnAddClick();
    void btnModifyClick();
    void btnDeleteClick();
    void btnSetAsDefaultClick();
    void btnTestRegExpClick();
    void bAddClick();
    void bRenameClick();
    void bDeleteClick();
    void File1Click();
    void Import1Click();

    // The colour a colour box shows, and showing one.
    static TColor SelectedColor(QComboBox *Box);
    static void SelectColor(QComboBox *Box, TColor Color);

private:
    bool ProfileMode() const;
    bool StoreUsable() const;
    void FillLists();
    void FillHotspotList();
    void UpdateButtons();
    void ShowArea(int StartRow, int StartCol, int EndRow, int EndCol, TQvnHotspotViewAs ViewAs);
    void TakeValues(TQvnHotspot &Hotspot);
    void CheckDescription(const QString &Description, int Own);
    void WriteWorkingCopy();
    void ReadWorkingCopy(const QString &Name);
    TQvnHotspot *SelectedHotspot() const;
    // Runs a control's step, showing what it raises.
    void Guarded(const std::function<void()> &Step);

    TQvnHotspots *FQvnHotSpots;
    TQvnHotspots *FOriginalHotSpots = nullptr;
    QString FCurrentProfile;
    QWidget *FClosePanel;
    int FProfilesHeight = 0;
};

// Installs the dialog at the hotspot set's editor registration point.
void RegisterHotspotEditor();

} // namespace qvn
