#pragma once
// TScrSettings: the modal dialog "Screen Properties" in which a user edits the
// style of one screen control (colours, fonts, frames, cursor), manages the
// named styles of the screen's profile store (add, rename, delete) and exports
// or imports a style file. The dialog works on a copy of the style: the screen
// takes it only on OK, which also saves it and makes it the store's current one.
// The built-in names "[Standard]", "[GUI]" and "[Tarvix]" (any case) cannot be
// added, renamed, deleted or saved.

#include "screen/uQvnScreenEdIntf.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace qvn {

class TQvnScreen;
class TScreenProps;

class TScrSettings : public QDialog {
    Q_OBJECT
public:
    explicit TScrSettings(QWidget *Parent = nullptr);
    ~TScrSettings() override;

    // The screen being edited; set before the dialog is shown.
    TQvnScreen *QvnScreen = nullptr;

    // Only faces of fixed pitch in the face list (process-wide).
    static bool FixedPitchOnly;

    // The questions the dialog asks, replaceable (tests answer them).
    // Asks for a text: false when cancelled.
    std::function<bool(const QString &Caption, const QString &Prompt, QString &Value)> InputQuery;
    std::function<void(const QString &Caption, const QString &Text)> ShowMessage;
    std::function<bool(const QString &Caption, const QString &Text)> Confirm;
    // A file name to save (Open false) or open; empty when cancelled.
    std::function<QString(bool Open)> ChooseFile;

    // Style to controls and back.
    void GetStyle();
    void SetStyle();
    // Controls to the screen: its style, its name and, with a store, the saved profile.
    // False when the store could not save it (the message was shown).
    bool ApplyChanges();
    TScreenProps &WorkingStyle() { return *FStyle; }
    QString CurrentProfile() const { return FProfile; }

    void AddProfile();
    void RenameProfile();
    void DeleteProfile();
    // The clicked name becomes current (the current one saved first).
    void SelectProfile(const QString &Name);
    void ExportStyle();
    void ImportStyle();

    static bool IsBuiltIn(const QString &Name);

protected:
    void showEvent(QShowEvent *Event) override;

private:
    QWidget *BuildBasicColours();
    QWidget *BuildExtendedColours();
    QWidget *BuildGeneral();
    QWidget *BuildProfiles();
    QComboBox *ColourBox(const char *Name, bool NoneEntry, std::function<std::uint32_t &(TScreenProps &)> Field);
    QCheckBox *BoldBox(const char *Name, std::function<std::uint8_t &(TScreenProps &)> Field);
    void Ok();
    void FormShow();
    void FillProfiles();
    void ReorderProfiles();
    void ReadCurrentProfile();
    void WriteCurrentProfile();
    void EnableStyleControls(bool Enable);
    void EnableProfileButtons();
    void BuildFaces();
    void FaceChosen();
    // A scratch screen on the edited screen's store and key, holding the stored style of Name.
    std::unique_ptr<TQvnScreen> ProfileScreen(const QString &Name);
    // Runs a store operation; its error is shown and ends only this operation.
    bool Guarded(const QString &Caption, const std::function<void()> &Work);

    std::unique_ptr<TScreenProps> FStyle;
    QString FProfile;
    bool FShown = false;

    // A control and the style value it shows.
    struct TColourBox {
        QComboBox *Box;
        std::function<std::uint32_t &(TScreenProps &)> Field;
    };
    struct TBoldBox {
        QCheckBox *Box;
        std::function<std::uint8_t &(TScreenProps &)> Field;
    };
    std::vector<TColourBox> FColours;
    std::vector<TBoldBox> FBolds;
    std::vector<QWidget *> FStyleControls;
    QComboBox *cbFontName;
    QComboBox *cbCharset;
    QComboBox *cbFontSize;
    QCheckBox *chkAuto;
    QCheckBox *chkMono;
    QSpinBox *udSpacing;
    QButtonGroup *rgReverse;
    QButtonGroup *rgUnprotected;
    QButtonGroup *rgCursor;
    QListWidget *lbProfiles;
    QPushButton *bAdd;
    QPushButton *bRename;
    QPushButton *bDelete;
    QPushButton *bOk;
    QPushButton *bCancel;
};

// Registers every form of this library at its registration point: the screen
// style dialog, the keyboard map editor and the keyboard name question.
void RegisterScreenForms();

} // namespace qvn
