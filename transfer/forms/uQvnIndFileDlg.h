#pragma once
// TQvnIndFileSettings: the "File Transfer Settings" dialog: the settings of a
// transfer component on two tabs, and a queue of named transfer profiles kept
// in the component's profile store.

#include "transfer/uQvnIndFile.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace qvn {

class TQvnIndFileSettings : public QDialog {
    Q_OBJECT
public:
    explicit TQvnIndFileSettings(QWidget *Parent = nullptr);

    TQvnIndFile *QvnIndFile = nullptr;
    TFtFilter Filter = fiNone;
    // Shows a message to the user (a message box unless replaced).
    std::function<void(const QString &)> ShowMessage;
    // Chooses a file (the open or save dialog unless replaced); empty: cancelled.
    std::function<QString(bool Open)> ChooseFile;

    QTabBar *TabControl1;
    QStackedWidget *Pages;
    QWidget *pnlTransfers, *pnlAdvanced;
    QComboBox *cbHostKind;
    QRadioButton *rbSend, *rbReceive;
    QLineEdit *eHostFileName, *eLocalFileName;
    QPushButton *bOpenDlg;
    QCheckBox *chAscii, *chCrLf, *chAppend;
    QTreeWidget *lvFiles;
    QPushButton *bAdd, *bReplace, *bDelete;
    QGroupBox *gbRecord;
    QRadioButton *rbDefault, *rbFixed, *rbVariable, *rbUndefined;
    QSpinBox *udFixed;
    QLabel *lblBlockSize;
    QSpinBox *udBlockSize;
    QGroupBox *gbSpaceAlloc;
    QSpinBox *udSpace, *udIncrement;
    QRadioButton *rbBlocks, *rbTracks, *rbCylinders;
    QLineEdit *eFtProgram;
    QSpinBox *udTimeout;
    QPushButton *bCancel, *bOk;

    void FormShow();
    void ShowSettings();
    void ApplyChanges();
    void ShowProfiles();
    // The item shows Entry's settings under Name and keeps its Id.
    void SetListItem(QTreeWidgetItem *Item, const QString &Name, TQvnIndFile &Entry);
    bool ValidarForm();
    // Runs a change of the queue's store; its error is shown, not thrown out of the slot.
    bool Guarded(const std::function<void()> &Change);
    void cbHostKindChange();
    void TabControl1Change();
    void bOkClick();
    void bCancelClick();
    void bAddClick();
    void bReplaceClick();
    void bDeleteClick();
    void lvFilesDblClick();
    void bOpenDlgClick();

protected:
    void showEvent(QShowEvent *Event) override;

private:
    QButtonGroup *FRecordGroup, *FUnitGroup;
};

} // namespace qvn
