/*
 * Lets the user change components on a form through dialogs or through the components' own
 * editors. An Edit() method typically casts the component to the class it serves, does nothing if
 * that fails, runs the dialog and then reports to the designer. Modified() reports a change
 * without saying where; PropertyModified() names one property and its new value. Some dialogs come
 * from factories that may give none, and then nothing is edited. RegisterEditorForms runs the
 * registration functions of the form groups. Code pages and plain enumerations share one
 * replaceable function for picking from a list.
 */
#include "design/uQvnEditors.h"

#include "access/forms/AccessForms.h"
#include "design/DesignForms.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnTables.h"
#include "printing/uQvn3287.h"
#include "printing/uQvn3812.h"
#include "printing/uQvnLPD.h"
#include "printing/uQvnPrintEd.h"
#include "printing/uQvnPrintEdIntf.h"
#include "screen/uQvnKbdMap.h"
#include "screen/uQvnMacro.h"
#include "screen/uQvnEmulator.h"
#include "screen/uQvnScreen.h"
#include "screen/uQvnStatusBar.h"
#include "session/uQvnComApi.h"
#include "session/uQvnConnDlgIntf.h"
#include "session/uQvnHotspot.h"
#include "session/forms/SessionForms.h"
#include "session/forms/uQvnHotSpotEd.h"
#include "session/uQvnTelnet.h"
#include "transfer/forms/TransferForms.h"
#include "transfer/IndFileForms.h"
#include "transfer/uQvnIndFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QVBoxLayout>

namespace qvn {

void RegisterEditorForms()
{
    RegisterSessionForms();
    RegisterHotspotEditor();
    RegisterPrintingForms();
    RegisterTransferForms();
    RegisterAccessForms();
    RegisterDesignForms();
}

// ---- TCodePageProperty

std::function<bool(const QString &, const QStringList &, QString &)> TCodePageProperty::PickValue =
    [](const QString &Caption, const QStringList &Values, QString &Value) {
        bool ok = false;
        // A current value that is not in the list has index -1, which is raised to 0 so that the
        // first entry is preselected. The list is not editable, so the result is one of Values. On
        // cancel Value stays untouched.
        const QString picked = QInputDialog::getItem(QApplication::activeWindow(), Caption, Caption, Values,
                                                     std::max(0, int(Values.indexOf(Value))), false, &ok);
        if (ok)
            Value = picked;
        return ok;
    };

// A component that is neither a session nor an LPD printer gives an empty text.
QString TCodePageProperty::GetValue() const
{
    // The code page names are 8-bit texts of the components.
    if (auto *session = dynamic_cast<TQvnComApi *>(Component()))
        return QString::fromLatin1(session->GetCodePage());
    if (auto *lpd = dynamic_cast<TQvnLPD *>(Component()))
        return QString::fromLatin1(lpd->GetCodePage());
    return QString();
}

QStringList TCodePageProperty::GetValues() const
{
    const TStringList &list = CodePages();
    QStringList values;
    for (int i = 0; i < list.Count(); ++i)
        values << list[i];
    return values;
}

void TCodePageProperty::SetValue(const QString &Value)
{
    // Other components return without a report, so the designer hears only of a value that was
    // handed to a setter.
    if (auto *session = dynamic_cast<TQvnComApi *>(Component()))
        session->SetCodePage(Value.toLatin1());
    else if (auto *lpd = dynamic_cast<TQvnLPD *>(Component()))
        lpd->SetCodePage(Value.toLatin1());
    else
        return;
    // The value is read back, so the form records what the component holds after the call, not
    // what was asked for.
    Designer().PropertyModified(PropertyName(), GetValue());
}

void TCodePageProperty::Edit()
{
    QString value = GetValue();
    // PickValue is a public function object that may be replaced or empty; without one, Edit
    // changes nothing.
    if (PickValue && PickValue(PropertyName(), GetValues(), value))
        SetValue(value);
}

// ---- TQvnTelnetEditor

QString TQvnTelnetEditor::Verb() const { return QStringLiteral("Connection Settings..."); }

void TQvnTelnetEditor::Edit()
{
    auto *telnet = dynamic_cast<TQvnTelnet *>(Component());
    if (!telnet)
        return;
    std::unique_ptr<TQvnConnDlg> dialog = NewConnDlg(telnet);
    if (!dialog)
        return;
    // The dialog must know its session before it runs.
    dialog->SetTelnet(telnet);
    dialog->HandleParent = 0;
    dialog->Edit();
    // Reported however the dialog ended, since its outcome is not looked at here. FormDesigner
    // holds the values from before the edit to find out what changed.
    Designer().Modified();
}

// ---- keyboard maps

TQvnKeyboardMapEditor::TQvnKeyboardMapEditor(TQvnCustomKeyboardMap *Map, TDesigner &Designer)
    : TComponentEditor(Map, Designer), FMap(Map)
{
}

QString TQvnKeyboardMapEditor::Verb() const { return QStringLiteral("Keyboard Mapping"); }

void TQvnKeyboardMapEditor::Edit()
{
    // The map may be null: the property editor below passes on whatever its property refers to,
    // and that can be nothing.
    if (!FMap)
        return;
    FMap->ShowEditor();
    Designer().Modified();
}

TQvnCustomKeyboardMap *TQvnKeyboardMapPropertyEditor::Map() const
{
    // Read as a plain QObject first and then cast, so an unset property and an object of another
    // class both give null.
    return qobject_cast<TQvnCustomKeyboardMap *>(Component()->property(PropertyName().toUtf8()).value<QObject *>());
}

QString TQvnKeyboardMapPropertyEditor::GetValue() const
{
    const QMetaObject *meta = Component()->metaObject();
    const int index = meta->indexOfProperty(PropertyName().toUtf8());
    if (index < 0)
        return QString();
    // The text comes from the declared type of the property and not from the map it holds, so it
    // is the same when none is set. A type "qvn::TQvnCustomKeyboardMap*" loses the star and the
    // scope and shows as "(TQvnCustomKeyboardMap)".
    QString type = QString::fromLatin1(meta->property(index).typeName());
    type.remove(QLatin1Char('*'));
    type = type.trimmed().section(QStringLiteral("::"), -1);
    return QStringLiteral("(%1)").arg(type);
}

void TQvnKeyboardMapPropertyEditor::Edit()
{
    // Borrows the component editor for one call, so the map is edited and reported in the same way
    // from its property as from the map itself.
    TQvnKeyboardMapEditor(Map(), Designer()).Edit();
}

// ---- TQvnScreenEditor

QString TQvnScreenEditor::Verb() const { return QStringLiteral("Screen Properties..."); }

void TQvnScreenEditor::Edit()
{
    auto *screen = qobject_cast<TQvnScreen *>(Component());
    if (!screen)
        return;
    screen->ShowEditor();
    Designer().Modified();
}

// ---- TQvnMacroEditor

QString TQvnMacroEditor::Verb() const { return QStringLiteral("Macros..."); }

void TQvnMacroEditor::Edit()
{
    auto *macro = qobject_cast<TQvnMacro *>(Component());
    if (!macro)
        return;
    // Macros live in a profile store; without one the editor has nothing to show.
    if (!macro->GetQvnProfiles()) {
        QMessageBox::information(QApplication::activeWindow(), Verb(),
                                 QStringLiteral("Macros are kept in a profile store: set QvnProfiles first."));
        return;
    }
    macro->ShowEditor();
}

// ---- TQvnIndFileEditor

QString TQvnIndFileEditor::Verb() const { return QStringLiteral("File Transfer Settings..."); }

void TQvnIndFileEditor::Edit()
{
    auto *indFile = qobject_cast<TQvnIndFile *>(Component());
    if (!indFile)
        return;
    // The form lives only for this statement; without one nothing is shown.
    if (std::unique_ptr<TIndFileSettingsForm> form = IndFileSettingsForms::Point().New())
        form->Execute(*indFile, fiNone);
}

// ---- TQvnPrinterProperty

QString TQvnPrinterProperty::GetValue() const { return QStringLiteral("Settings..."); }

// Finds the printer settings behind the three kinds of printing component; for LPD it is the
// printer of the queue. Any other component gives null, which makes Edit() return at once.
TQvnPrinter *TQvnPrinterProperty::Printer() const
{
    if (auto *p3287 = dynamic_cast<TQvn3287 *>(Component()))
        return p3287->GetPrinter();
    if (auto *p3812 = dynamic_cast<TQvn3812 *>(Component()))
        return p3812->GetPrinter();
    if (auto *lpd = qobject_cast<TQvnLPD *>(Component()))
        return lpd->GetQueuePrinter();
    return nullptr;
}

void TQvnPrinterProperty::Edit()
{
    TQvnPrinter *printer = Printer();
    if (!printer)
        return;
    std::unique_ptr<TQvnPrinterLayoutDialog> dialog = TQvnPrinterLayoutDialogs::Point().New();
    if (!dialog)
        return;
    // The dialog works directly on the component's printer object, so there is no value to write
    // back, only the change to report.
    dialog->Execute(*printer);
    Designer().Modified();
}

// ---- TEnumProperty

namespace {

QMetaProperty MetaProperty(QObject *Component, const QString &Name)
{
    const QMetaObject *meta = Component->metaObject();
    // An unknown name has index -1 and gives an invalid property. Its enumeration has no keys, so
    // GetValues() returns an empty list for it.
    return meta->property(meta->indexOfProperty(Name.toLatin1()));
}

} // namespace

QStringList TEnumProperty::GetValues() const
{
    const QMetaEnum names = MetaProperty(Component(), PropertyName()).enumerator();
    QStringList values;
    for (int i = 0; i < names.keyCount(); ++i)
        values << QString::fromLatin1(names.key(i));
    return values;
}

QString TEnumProperty::GetValue() const
{
    const QMetaProperty property = MetaProperty(Component(), PropertyName());
    const QMetaEnum names = property.enumerator();
    const int value = property.read(Component()).toInt();
    // A set gives its key names joined by a bar, a plain enumeration its single key. A number
    // without a key gives an empty text.
    return QString::fromLatin1(names.isFlag() ? names.valueToKeys(value) : QByteArray(names.valueToKey(value)));
}

void TEnumProperty::Edit()
{
    const QMetaProperty property = MetaProperty(Component(), PropertyName());
    const QMetaEnum names = property.enumerator();
    QString value = GetValue();
    if (!names.isFlag()) {
        // Uses the same picker as the code pages, so replacing that function changes this choice
        // as well. On cancel the property is not written.
        if (!TCodePageProperty::PickValue || !TCodePageProperty::PickValue(PropertyName(), GetValues(), value))
            return;
    } else {
        QDialog dialog(QApplication::activeWindow());
        dialog.setWindowTitle(PropertyName());
        auto *layout = new QVBoxLayout(&dialog);
        // Without skipping empty parts, an empty set would split into one empty name.
        const QStringList set = value.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        QList<QCheckBox *> boxes;
        for (const QString &name : GetValues()) {
            auto *box = new QCheckBox(name, &dialog);
            // Each box carries its key as object name, so it can be found within the dialog.
            box->setObjectName(name);
            box->setChecked(set.contains(name));
            layout->addWidget(box);
            boxes << box;
        }
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            return;
        QStringList picked;
        // The names are collected in the order of the keys, not in the order of clicking. The
        // boxes belong to the dialog, so they must be read inside this block.
        for (QCheckBox *box : boxes)
            if (box->isChecked())
                picked << box->text();
        value = picked.join(QLatin1Char('|'));
    }
    const int number = names.isFlag() ? names.keysToValue(value.toLatin1()) : names.keyToValue(value.toLatin1());
    // The number is written as a plain int, which write() converts to the enumeration or set type.
    // A refusal is thrown, and EditorTaskMenu catches, logs and shows what an editor throws.
    if (!property.write(Component(), QVariant(number)))
        throw EQvnException(QStringLiteral("%1 = \"%2\" was refused").arg(PropertyName(), value));
    // Reported as text, because a form keeps enumerations by name; ComponentTile accepts a byte
    // array for them just as it does a string.
    Designer().PropertyModified(PropertyName(), GetValue().toUtf8());
}

// ---- TQvnStatusBarEditor

QString TQvnStatusBarEditor::Verb() const { return QStringLiteral("Status Bar Settings..."); }

void TQvnStatusBarEditor::Edit()
{
    auto *bar = qobject_cast<TQvnStatusBar *>(Component());
    if (!bar)
        return;
    // The candidates: every session and emulator of the bar's form, by name.
    QStringList sessions{QString()}, emulators{QString()};
    // Searches the whole window at any depth. Unnamed objects are left out because a reference is
    // kept by name. A tile shares the name of its component but passes neither cast, so a session
    // is listed once. The empty first entry of both lists stands for no reference.
    for (QObject *object : bar->window()->findChildren<QObject *>()) {
        if (object->objectName().isEmpty())
            continue;
        if (dynamic_cast<TQvnComApi *>(object))
            sessions << object->objectName();
        else if (qobject_cast<TQvnEmulator *>(object))
            emulators << object->objectName();
    }
    auto named = [bar](const char *Reference, QObject *Current) {
        // The name kept on the form comes first, since its target may not be resolved yet. Only
        // without it does the object currently linked give the name, and with neither the text is
        // empty.
        const QVariant name = bar->property(QByteArray(Reference) + "Name");
        return name.isValid() ? name.toString() : Current ? Current->objectName() : QString();
    };
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("StatusBarSettings"));
    dialog.setWindowTitle(Verb().chopped(3));
    auto *form = new QFormLayout(&dialog);
    auto combo = [&](const char *Name, const QStringList &Items, const QString &Current) {
        auto *box = new QComboBox(&dialog);
        box->setObjectName(QLatin1String(Name));
        box->addItems(Items);
        // A name that is not among the items has index -1 and falls back to 0, the empty entry.
        box->setCurrentIndex(std::max(0, int(Items.indexOf(Current))));
        return box;
    };
    QComboBox *session = combo("QvnCom", sessions, named("QvnCom", bar->GetQvnCom()));
    QComboBox *emulator = combo("QvnEmulator", emulators, named("QvnEmulator", bar->GetQvnEmulator()));
    form->addRow(QStringLiteral("Session:"), session);
    form->addRow(QStringLiteral("Emulator:"), emulator);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Cancel leaves both references as they were; OK reports both, changed or not.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The form keeps the references by name; naming them resolves them.
    Designer().PropertyModified(QStringLiteral("QvnComName"), session->currentText());
    // The empty entry is reported like a name; FormReferences::Set takes an empty name as no
    // target and writes a null pointer.
    Designer().PropertyModified(QStringLiteral("QvnEmulatorName"), emulator->currentText());
}

// ---- TQvnHotSpotEditor

QString TQvnHotSpotEditor::Verb() const { return QStringLiteral("Hot Spots..."); }

void TQvnHotSpotEditor::Edit()
{
    auto *hotspots = qobject_cast<TQvnHotspots *>(Component());
    // Any other class, or no component at all, ends here without a report.
    if (!hotspots)
        return;
    hotspots->ShowEditor(0);
    Designer().Modified();
}

} // namespace qvn
