/*
 * Shows and edits the connection settings of one terminal or printer session and keeps named sets
 * of them in the session's profile store. SetTelnet binds the session and makes a private proxy of
 * the same kind; SetConnParam spreads a connection string over the controls, and ConnParam builds
 * one back from them. Profiles are read and written through the proxy, so browsing them leaves the
 * bound session's connection string alone until ApplyChanges. Some secrets travel beside the
 * string, through TakeSecrets and PutSecrets. The button handlers run their profile work inside
 * Guarded, which turns an exception into a message and a false result.
 */
#include "design/uQvnTelnetEd.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnTables.h"
#include "printing/uQvn3287.h"
#include "printing/uQvn3812.h"
#include "printing/uQvnPrintConst.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "runtime/Rtl.h"
#include "runtime/StringList.h"
#include "session/forms/EmbeddedForm.h"
#include "session/forms/uQvnUsrPwd.h"
#include "session/uQvnSessionSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace qvn {

namespace {

const QString Caption = QStringLiteral("Connection Setting");
// Written like the entries of the code-page list, so SelectCodePage can find it by its full text
// or by the part in brackets.
const QString DefaultCodePage = QStringLiteral("United States [CP037/2]");
// Doubles as a marker: while the table field holds exactly this text, ConnParam writes no TBL
// item.
const QString DefaultTable = QStringLiteral("Default");
const QString InvalidInput = QStringLiteral("Invalid input value");
const QString AskName = QStringLiteral("Enter connection name:");

// The terminal types offered to each kind of session and the default one.
struct TTerminals {
    QStringList List;
    QString Default;
};

// The default is more than a first selection. ConnParam leaves TRM out when it is chosen, so a
// changed default also changes what this dialog shows for stored strings without TRM. For None
// both the list and the default are empty.
const TTerminals &TerminalsOf(ConnectionDialog::TSessionKind Kind)
{
    using K = ConnectionDialog::TSessionKind;
    static const TTerminals tn5250{{"IBM-3179-2", "IBM-5251-11", "IBM-3180-2", "IBM-3477-FC", "IBM-3477-FG",
                                    "IBM-3196-A1", "IBM-5292-2", "IBM-5291-1"},
                                   "IBM-3179-2"};
    static const TTerminals tn3270{{"IBM-3278-2", "IBM-3278-2-E", "IBM-3278-3", "IBM-3278-3-E", "IBM-3278-4",
                                    "IBM-3278-4-E", "IBM-3278-5", "IBM-3278-5-E"},
                                   "IBM-3278-2-E"};
    static const TTerminals tn3287{{"IBM-3287-1"}, "IBM-3287-1"};
    static const TTerminals tn3812{{"IBM-3812-1"}, "IBM-3812-1"};
    static const TTerminals none;
    switch (Kind) {
    case K::Tn5250: return tn5250;
    case K::Tn3270: return tn3270;
    case K::Tn3287: return tn3287;
    case K::Tn3812: return tn3812;
    case K::None: break;
    }
    return none;
}

// The part of a code-page name that selects the table: the text inside the
// brackets of "Country [CPnnn]", else the whole text.
QString TablePart(const QString &Name)
{
    // For "United States [CP037/2]" open is 14 and close is 22, so mid(15, 7) gives "CP037/2".
    // Searching from the end keeps earlier brackets in the name from being taken.
    const qsizetype open = Name.lastIndexOf(QLatin1Char('['));
    const qsizetype close = Name.lastIndexOf(QLatin1Char(']'));
    return open >= 0 && close > open ? Name.mid(open + 1, close - open - 1) : Name;
}

bool StartsWithText(const QString &Text, const QString &Prefix)
{
    return Text.startsWith(Prefix, Qt::CaseInsensitive);
}

// Selects Value in an editable combo box, or shows it as its text.
void SelectOrType(QComboBox *Box, const QString &Value)
{
    // MatchFixedString compares the whole text without regard to case. Typed text leaves the
    // current index alone, so the value must be read back with currentText, as ConnParam does.
    const int index = Box->findText(Value, Qt::MatchFixedString);
    if (index >= 0)
        Box->setCurrentIndex(index);
    else
        Box->setEditText(Value);
}

QLineEdit *NamedEdit(const char *Name, QWidget *Parent)
{
    auto *edit = new QLineEdit(Parent);
    edit->setObjectName(QLatin1String(Name));
    return edit;
}

// Returns the widget with its own type, so a control can be created, named and assigned in one
// expression without a cast.
template <typename T> T *Named(T *Widget, const char *Name)
{
    Widget->setObjectName(QLatin1String(Name));
    return Widget;
}

// The prompts of an interactive program: message boxes and dialogs.
class WidgetPrompts : public ConnDlgPrompts {
public:
    // The parent is only stored here and is not owned. The dialog passes itself, and it also owns
    // this object.
    explicit WidgetPrompts(QWidget *Parent) : FParent(Parent) {}

    void Tell(const QString &Title, const QString &Text) override { QMessageBox::warning(FParent, Title, Text); }
    bool Confirm(const QString &Title, const QString &Text) override
    {
        // Any answer but Yes, closing the box included, counts as a refusal.
        return QMessageBox::question(FParent, Title, Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    bool AskText(const QString &Title, const QString &Prompt, QString &Value) override
    {
        // The flag decides, not the text: an empty text can also be confirmed, and the callers
        // test for that. On cancel Value keeps what it held.
        bool ok = false;
        const QString text = QInputDialog::getText(FParent, Title, Prompt, QLineEdit::Normal, Value, &ok);
        if (ok)
            Value = text;
        return ok;
    }
    bool AskSecurity(QString &Userid, QString &Password) override
    {
        TfrmSecurity form(FParent);
        return form.Execute(Userid, Password);
    }
    QString ChooseTableFile(const QString &Folder) override
    {
        return QFileDialog::getOpenFileName(FParent, QString(), Folder,
                                            QStringLiteral("Convertion Tables Files (*.ebc)"));
    }

private:
    QWidget *FParent;
};

} // namespace

// ---------------------------------------------------------------- construction

ConnectionDialog::TSessionKind ConnectionDialog::KindOf(const TQvnTelnet *Session)
{
    // A null session fails each cast and gives None. A class derived from one of the four counts
    // as that kind, and SetTelnet then makes its proxy from the base class.
    if (dynamic_cast<const TQvn3270E *>(Session))
        return TSessionKind::Tn3270;
    if (dynamic_cast<const TQvn5250 *>(Session))
        return TSessionKind::Tn5250;
    if (dynamic_cast<const TQvn3287 *>(Session))
        return TSessionKind::Tn3287;
    if (dynamic_cast<const TQvn3812 *>(Session))
        return TSessionKind::Tn3812;
    return TSessionKind::None;
}

// Builds the controls with no session bound; SetTelnet fills them. FPrompts is initialised from
// FOwnPrompts, which works only while FOwnPrompts is declared before it in the class.
ConnectionDialog::ConnectionDialog(QWidget *Parent)
    : QDialog(Parent), FOwnPrompts(std::make_unique<WidgetPrompts>(this)), FPrompts(FOwnPrompts.get())
{
    setWindowTitle(Caption);

    gbHost = Named(new QGroupBox(QStringLiteral("Host "), this), "gbHost");
    eAddress = NamedEdit("eAddress", gbHost);
    ePort = NamedEdit("ePort", gbHost);
    ePort->setText(QStringLiteral("23"));
    chkDebug = Named(new QCheckBox(QStringLiteral("Dump"), gbHost), "chkDebug");
    chkHTTP = Named(new QCheckBox(QStringLiteral("HTTP"), gbHost), "chkHTTP");
    bHttpParams = Named(new QPushButton(QStringLiteral("..."), gbHost), "bHttpParams");
    chkSSL = Named(new QCheckBox(QStringLiteral("SSL"), gbHost), "chkSSL");
    bGWParams = Named(new QPushButton(QStringLiteral("..."), gbHost), "bGWParams");
    chkKeepalive = Named(new QCheckBox(QStringLiteral("Keep Alive"), gbHost), "chkKeepalive");
    // Hidden does not mean unused: chkHTTP still records that the string came in gateway form, and
    // ConnParam reads it. Toggling it on also shows bHttpParams, through the connection made
    // below.
    chkHTTP->hide();
    bHttpParams->hide();
    chkSSL->hide();
    bGWParams->hide();
    auto *hostGrid = new QGridLayout(gbHost);
    hostGrid->addWidget(new QLabel(QStringLiteral("Address:"), gbHost), 0, 0);
    hostGrid->addWidget(eAddress, 0, 1, 1, 5);
    hostGrid->addWidget(new QLabel(QStringLiteral("Port:"), gbHost), 1, 0);
    hostGrid->addWidget(ePort, 1, 1);
    hostGrid->addWidget(chkDebug, 1, 2);
    hostGrid->addWidget(chkKeepalive, 1, 3);
    hostGrid->addWidget(chkSSL, 1, 4);
    hostGrid->addWidget(bGWParams, 1, 5);
    hostGrid->addWidget(chkHTTP, 2, 2);
    hostGrid->addWidget(bHttpParams, 2, 3);

    gbTerminal = Named(new QGroupBox(QStringLiteral("Terminal"), this), "gbTerminal");
    cbTermType = Named(new QComboBox(gbTerminal), "cbTermType");
    eLUName = NamedEdit("eLUName", gbTerminal);
    // The limit also applies to setText, so a longer DEV value is cut to ten characters when it is
    // shown, and the cut name is what ConnParam writes.
    eLUName->setMaxLength(10);
    bSecurity = Named(new QPushButton(QStringLiteral("Security"), gbTerminal), "bSecurity");
    chExtended = Named(new QCheckBox(QStringLiteral("TN Extended"), gbTerminal), "chExtended");
    auto *termGrid = new QGridLayout(gbTerminal);
    termGrid->addWidget(new QLabel(QStringLiteral("Type:"), gbTerminal), 0, 0);
    termGrid->addWidget(cbTermType, 0, 1);
    termGrid->addWidget(bSecurity, 0, 2);
    termGrid->addWidget(new QLabel(QStringLiteral("Name:"), gbTerminal), 1, 0);
    termGrid->addWidget(eLUName, 1, 1);
    termGrid->addWidget(chExtended, 1, 2);
    termGrid->setColumnStretch(3, 1);

    gbTable = Named(new QGroupBox(QStringLiteral("Character Translation table  "), this), "gbTable");
    eTableName = NamedEdit("eTableName", gbTable);
    eTableName->setText(DefaultTable);
    bOpenDlg = Named(new QPushButton(QStringLiteral("..."), gbTable), "bOpenDlg");
    bOpenDlg->setMaximumWidth(32);
    bDefault = Named(new QPushButton(QStringLiteral("Use &default"), gbTable), "bDefault");
    cbKbdCP = Named(new QComboBox(gbTable), "cbKbdCP");
    auto *tableGrid = new QGridLayout(gbTable);
    tableGrid->addWidget(new QLabel(QStringLiteral("Table Name:"), gbTable), 0, 0);
    tableGrid->addWidget(eTableName, 0, 1);
    tableGrid->addWidget(bOpenDlg, 0, 2);
    tableGrid->addWidget(bDefault, 0, 3);
    tableGrid->addWidget(new QLabel(QStringLiteral("Code Page:"), gbTable), 1, 0);
    tableGrid->addWidget(cbKbdCP, 1, 1, 1, 3);

    gbMsgQueue = Named(new QGroupBox(QStringLiteral("Message Queue "), this), "gbMsgQueue");
    edMsgQueueName = NamedEdit("edMsgQueueName", gbMsgQueue);
    edMsgQueueLib = NamedEdit("edMsgQueueLib", gbMsgQueue);
    edWSCSTLib = NamedEdit("edWSCSTLib", gbMsgQueue);
    auto *queueForm = new QFormLayout(gbMsgQueue);
    queueForm->addRow(QStringLiteral("Name:"), edMsgQueueName);
    queueForm->addRow(QStringLiteral("Library:"), edMsgQueueLib);
    queueForm->addRow(QStringLiteral("SCS Lib:"), edWSCSTLib);

    gbPrinter = Named(new QGroupBox(QStringLiteral("Printer Settings "), this), "gbPrinter");
    edPrinterType = NamedEdit("edPrinterType", gbPrinter);
    cbPaper = Named(new QComboBox(gbPrinter), "cbPaper");
    cbEnvelop = Named(new QComboBox(gbPrinter), "cbEnvelop");
    // SelectOrType relies on both boxes being editable: setEditText does nothing on a box without
    // an edit field, and a value outside the lists would not show.
    cbPaper->setEditable(true);
    cbEnvelop->setEditable(true);
    for (const TQvnNamedCode &paper : PaperSources)
        cbPaper->addItem(QLatin1String(paper.Name));
    for (const TQvnNamedCode &envelope : Envelopes)
        cbEnvelop->addItem(QLatin1String(envelope.Name));
    auto *printerForm = new QFormLayout(gbPrinter);
    printerForm->addRow(QStringLiteral("Model:"), edPrinterType);
    printerForm->addRow(QStringLiteral("Paper:"), cbPaper);
    printerForm->addRow(QStringLiteral("Envelope:"), cbEnvelop);
    // SetTelnet shows these two in place of the translation table for a 3812 session.
    gbMsgQueue->hide();
    gbPrinter->hide();

    gbProfiles = Named(new QGroupBox(QStringLiteral("Defined connections"), this), "gbProfiles");
    cbProfiles = Named(new QComboBox(gbProfiles), "cbProfiles");
    bNew = Named(new QPushButton(QStringLiteral("Save &As"), gbProfiles), "bNew");
    bDelete = Named(new QPushButton(QStringLiteral("&Delete"), gbProfiles), "bDelete");
    bRename = Named(new QPushButton(QStringLiteral("&Rename"), gbProfiles), "bRename");
    auto *profileRow = new QHBoxLayout(gbProfiles);
    profileRow->addWidget(cbProfiles, 1);
    profileRow->addWidget(bNew);
    profileRow->addWidget(bDelete);
    profileRow->addWidget(bRename);

    pnlButtons = Named(new QWidget(this), "pnlButtons");
    btnOk = Named(new QPushButton(QStringLiteral("&Ok"), pnlButtons), "btnOk");
    btnCancel = Named(new QPushButton(QStringLiteral("&Cancel"), pnlButtons), "btnCancel");
    btnOk->setDefault(true);
    auto *buttonRow = new QHBoxLayout(pnlButtons);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnOk);
    buttonRow->addWidget(btnCancel);

    auto *top = new QVBoxLayout(this);
    top->addWidget(gbHost);
    top->addWidget(gbTerminal);
    top->addWidget(gbTable);
    top->addWidget(gbMsgQueue);
    top->addWidget(gbPrinter);
    top->addWidget(gbProfiles);
    top->addWidget(pnlButtons);

    // The device name is kept in upper case as it is typed.
    connect(eLUName, &QLineEdit::textEdited, this, [this](const QString &Text) {
        // setText moves the cursor to the end, so without this the cursor would jump away from a
        // letter typed in the middle. setText does not emit textEdited, so the handler does not
        // call itself.
        const int cursor = eLUName->cursorPosition();
        eLUName->setText(UpperCase(Text));
        eLUName->setCursorPosition(cursor);
    });
    connect(chkHTTP, &QCheckBox::toggled, bHttpParams, &QWidget::setVisible);
    // Accept and reject both end in done(), which applies the changes or rolls them back and can
    // refuse to close.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bNew, &QPushButton::clicked, this, [this] { bNewClick(); });
    connect(bRename, &QPushButton::clicked, this, [this] { bRenameClick(); });
    connect(bDelete, &QPushButton::clicked, this, [this] { bDeleteClick(); });
    // activated is emitted for a user's choice and not for setCurrentIndex, so the methods below
    // can move the selection without starting a profile switch.
    connect(cbProfiles, &QComboBox::activated, this, [this](int Index) { cbProfilesChange(Index); });
    connect(bOpenDlg, &QPushButton::clicked, this, [this] { bOpenDlgClick(); });
    connect(bDefault, &QPushButton::clicked, this, [this] { bDefaultClick(); });
    connect(bSecurity, &QPushButton::clicked, this, [this] { bSecurityClick(); });
}

ConnectionDialog::~ConnectionDialog() = default;

void ConnectionDialog::SetPrompts(ConnDlgPrompts *Prompts)
{
    // Null brings back the dialog's own prompts, so FPrompts is never null. Prompts passed in are
    // not owned and must stay alive while they are set.
    FPrompts = Prompts != nullptr ? Prompts : FOwnPrompts.get();
}

// ---------------------------------------------------------------- binding

void ConnectionDialog::SetTelnet(TQvnTelnet *Session)
{
    // Binding the same session again keeps the controls, edits included. Without a proxy the test
    // fails, so a call with null still clears the state below.
    if (Session == FTelnet && FProxyTelnet)
        return;
    FProxyTelnet.reset();
    FCurrentProfile.clear();
    FKind = KindOf(Session);
    // A session of no known kind is treated as none. From here on a non-null FTelnet goes with a
    // known FKind and, after the switch, with a proxy.
    FTelnet = FKind == TSessionKind::None ? nullptr : Session;
    if (!FTelnet)
        return;
    switch (FKind) {
    case TSessionKind::Tn3270: FProxyTelnet = std::make_unique<TQvn3270E>(); break;
    case TSessionKind::Tn5250: FProxyTelnet = std::make_unique<TQvn5250>(); break;
    case TSessionKind::Tn3287: FProxyTelnet = std::make_unique<TQvn3287>(); break;
    case TSessionKind::Tn3812: FProxyTelnet = std::make_unique<TQvn3812>(); break;
    case TSessionKind::None: break;
    }
    // The proxy writes profiles the session must be able to read: the same
    // store and the same password encryption.
    FProxyTelnet->SetQvnEncryption(FTelnet->GetQvnEncryption());
    FProxyTelnet->SetQvnProfiles(FTelnet->GetQvnProfiles());
    // Until a profile is read, the proxy carries the session's own settings.
    FProxyTelnet->SetConnString(FTelnet->GetConnString());
    FProxyTelnet->SetSSLCertPassword(FTelnet->GetSSLCertPassword());
    bSecurity->setVisible(FKind == TSessionKind::Tn5250 || FKind == TSessionKind::Tn3812);
    // The order matters: InitControls shows the session's own string, then GetProfiles may replace
    // it with the current profile's. The other way round, the session's string would overwrite the
    // profile just read.
    InitControls();
    GetProfiles();
    // Hiding a group does not take its controls out of the result: ConnParam still writes CP from
    // cbKbdCP for a 3812 session.
    const bool printer = FKind == TSessionKind::Tn3812;
    gbTable->setVisible(!printer);
    gbMsgQueue->setVisible(printer);
    gbPrinter->setVisible(printer);
    cbTermType->setFixedWidth(printer ? 217 : 154);
    eLUName->setFixedWidth(printer ? 217 : 154);
}

// The code-page list must be filled before SetConnParam, since SelectCodePage can choose only
// among existing entries. TakeSecrets comes last because SetConnParam clears the fields it fills.
void ConnectionDialog::InitControls()
{
    cbKbdCP->clear();
    cbKbdCP->addItems(CodePages().ToStringList());
    SetConnParam(FTelnet ? FromSession(FTelnet->GetConnString()) : QString());
    if (FTelnet)
        TakeSecrets(*FTelnet);
}

// ---------------------------------------------------------------- connection string

QString ConnectionDialog::ConnType() const
{
    return FTelnet ? QString::fromLatin1(FTelnet->GetConnType()) : QString();
}

QString ConnectionDialog::DefaultTerminal() const { return TerminalsOf(FKind).Default; }

// Loads a string by setting the defaults first and laying Text over them. Passwords a session
// keeps apart from its string are not in Text, so InitControls and ReadProfile follow this with
// TakeSecrets. FSSLPassword is not reset here and keeps its value until then.
void ConnectionDialog::SetConnParam(const QString &Text)
{
    SelectCodePage(DefaultCodePage);
    eAddress->clear();
    ePort->setText(QStringLiteral("23"));
    // The list depends on the kind and has to be in place before ParseConnParam looks up a TRM
    // value. For None the default is not found, and the index -1 selects nothing.
    cbTermType->clear();
    cbTermType->addItems(TerminalsOf(FKind).List);
    cbTermType->setCurrentIndex(cbTermType->findText(DefaultTerminal()));
    // The box stands for the EXT item under either caption. For a 3812 session it is hidden, yet
    // ConnParam still writes its state.
    chExtended->setText(FKind == TSessionKind::Tn3287 ? QStringLiteral("Associate") : QStringLiteral("TN Extended"));
    chExtended->setVisible(FKind != TSessionKind::Tn3812);
    if (FKind == TSessionKind::Tn3812)
        bSecurity->hide();
    // Every other control too, so that a string shows only what it holds.
    eLUName->clear();
    eTableName->setText(DefaultTable);
    for (QCheckBox *box : {chkDebug, chkKeepalive, chExtended, chkSSL, chkHTTP})
        box->setChecked(false);
    edMsgQueueName->clear();
    edMsgQueueLib->setText(QStringLiteral("*LIBL"));
    edWSCSTLib->setText(QStringLiteral("*NONE"));
    edPrinterType->setText(QStringLiteral("*NONE"));
    SelectOrType(cbPaper, QStringLiteral("*NONE"));
    SelectOrType(cbEnvelop, QStringLiteral("*NONE"));
    for (QString *field : {&FUserid, &FPassword, &FHttpParams, &FGwIp, &FGwPort, &FGwUserId, &FGwPassword})
        field->clear();
    FOtherItems.clear();
    ParseConnParam(Text);
}

// Reads the plain form, host first and then items, or the gateway form. For example
// "myhost;PORT=992;KA=Y" sets the address, the port and Keep Alive. It resets nothing, so it must
// run on the defaults that SetConnParam has set.
void ConnectionDialog::ParseConnParam(const QString &Text)
{
    QStringList tokens;
    if (StartsWithText(Text, QStringLiteral("HTTP://")) || StartsWithText(Text, QStringLiteral("HTTPS://"))) {
        // gateway?CONNSTRING=host&ConnType=...&ConnParam=;KEY=value...
        const qsizetype query = Text.indexOf(QLatin1Char('?'));
        // The part before '?' is kept unchanged and ConnParam puts it back in front. Without a '?'
        // the whole text is the gateway, and the address stays empty.
        FHttpParams = query < 0 ? Text : Text.left(query);
        const QString items = query < 0 ? QString() : Text.mid(query + 1);
        const QString connParam = QStringLiteral("CONNPARAM=");
        // CONNPARAM is located before splitting at '&' because it ends that list: what follows is
        // divided at ';', and its values may hold an '&' of their own.
        const qsizetype params = items.indexOf(connParam, 0, Qt::CaseInsensitive);
        // 11 is the length of "CONNSTRING=". Other items, such as ConnType, are dropped here;
        // ConnParam writes ConnType anew from the session.
        for (const QString &item : (params < 0 ? items : items.left(params)).split(QLatin1Char('&')))
            if (StartsWithText(item, QStringLiteral("CONNSTRING=")))
                eAddress->setText(item.mid(11));
        // ConnParam starts this part with a ';', so the first token is empty. It matches no key
        // and holds no '=', and the loop below passes over it.
        if (params >= 0)
            tokens = items.mid(params + connParam.size()).split(QLatin1Char(';'));
        // A gateway string stays one when it is built again.
        chkHTTP->setChecked(true);
    } else {
        // Splitting yields at least one element even for an empty text, so takeFirst has something
        // to take and the address becomes empty.
        tokens = Text.split(QLatin1Char(';'));
        eAddress->setText(tokens.takeFirst());
    }

    const auto check = [](QCheckBox *Box, bool On) { Box->setChecked(On); };
    // Every key includes its '=', so none is the beginning of another and the order of the table
    // is free: "SSL=" does not catch "SSLPassword=...", and "GWPORT=" is not taken for "PORT=".
    const std::pair<const char *, std::function<void(const QString &)>> keys[] = {
        {"TBL=", [this](const QString &V) { eTableName->setText(V); }},
        {"CP=", [this](const QString &V) { SelectCodePage(V); }},
        {"DBG=", [&](const QString &V) { check(chkDebug, StrToIntDef(V, 0) > 0); }},
        {"EXT=", [&](const QString &V) { check(chExtended, V == QLatin1String("Y")); }},
        {"KA=", [&](const QString &V) { check(chkKeepalive, V == QLatin1String("Y")); }},
        {"TRM=",
         [this](const QString &V) {
             // A type this kind of session does not offer falls back to the default:
             // TRM=IBM-3287-1 on a 3270 session selects IBM-3278-2-E.
             const int index = cbTermType->findText(V, Qt::MatchFixedString);
             cbTermType->setCurrentIndex(index >= 0 ? index : cbTermType->findText(DefaultTerminal()));
         }},
        {"PORT=", [this](const QString &V) { ePort->setText(V); }},
        {"DEV=", [this](const QString &V) { eLUName->setText(UpperCase(V)); }},
        {"USR=", [this](const QString &V) { FUserid = V; }},
        {"PWD=", [this](const QString &V) { FPassword = V; }},
        {"SSL=", [&](const QString &V) { check(chkSSL, V == QLatin1String("1")); }},
        {"GWPORT=", [this](const QString &V) { FGwPort = V; }},
        {"GWIP=", [this](const QString &V) { FGwIp = V; }},
        {"GWUSR=", [this](const QString &V) { FGwUserId = V; }},
        {"GWPWD=", [this](const QString &V) { FGwPassword = V; }},
        {"MSGQNAME=", [this](const QString &V) { edMsgQueueName->setText(V); }},
        {"MSGQLIB=", [this](const QString &V) { edMsgQueueLib->setText(V); }},
        {"WSCSTLIB=", [this](const QString &V) { edWSCSTLib->setText(V); }},
        {"MFRTYPMDL=", [this](const QString &V) { edPrinterType->setText(V); }},
        {"PPRSRC1=", [this](const QString &V) { SelectOrType(cbPaper, V); }},
        {"ENVELOPE=", [this](const QString &V) { SelectOrType(cbEnvelop, V); }},
    };
    // Tokens are applied in order, so of two PORT items the later one stands. A token that matches
    // no key and holds no '=' is dropped.
    for (const QString &token : std::as_const(tokens)) {
        const auto known = std::find_if(std::begin(keys), std::end(keys), [&token](const auto &Key) {
            return StartsWithText(token, QLatin1String(Key.first));
        });
        if (known != std::end(keys))
            known->second(Trim(token.mid(qsizetype(qstrlen(known->first)))));
        else if (token.contains(QLatin1Char('=')))
            // The session's own settings (SSL details, preferences, ...) survive OK.
            FOtherItems << token;
    }
}

void ConnectionDialog::SelectCodePage(const QString &Value)
{
    // The full text is tried first, then the table part, where the first entry in list order wins.
    // If neither is found the selection stays as it was, which is why SetConnParam selects the
    // default code page before parsing.
    int index = cbKbdCP->findText(Value, Qt::MatchFixedString);
    // A bare table name ("CP500") selects the entry of that table.
    for (int i = 0; index < 0 && i < cbKbdCP->count(); ++i)
        if (SameText(TablePart(cbKbdCP->itemText(i)), TablePart(Value)))
            index = i;
    if (index >= 0)
        cbKbdCP->setCurrentIndex(index);
}

// Does not return: it moves the focus to the faulty control and throws. The dialog's own actions
// catch this in Guarded, while a caller of GetConnParam receives the exception.
void ConnectionDialog::DoErrorControl(QWidget *Control)
{
    Control->setFocus();
    throw EQvnException(InvalidInput);
}

QString ConnectionDialog::GetConnParam() { return ConnParam(true); }

// The counterpart of ParseConnParam; it reads the controls and changes none of their values. With
// Secrets false, PWD, GWUSR, GWPWD and SSLPassword stay out of the text, the form ApplyTo uses
// before calling PutSecrets. Throws on an empty address, a bad port or a ';' inside a value.
QString ConnectionDialog::ConnParam(bool Secrets)
{
    const QString address = eAddress->text().trimmed();
    const QString port = ePort->text().trimmed();
    if (address.isEmpty())
        DoErrorControl(eAddress);
    // Emptiness needs its own test because all_of is true for an empty range. A sign or a blank
    // between digits is refused.
    if (port.isEmpty() || !std::all_of(port.cbegin(), port.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        DoErrorControl(ePort);
    // Items are separated by ';' and there is no escape for it: "a;b" would be read back as the
    // value "a" and a stray token "b".
    const auto refuseCut = [](const char *Field, const QString &Value) {
        if (Value.contains(QLatin1Char(';')))
            throw EQvnException(QStringLiteral("%1 holds a ';', which a connection string cannot carry")
                                    .arg(QLatin1String(Field)));
    };
    refuseCut("Address", address);

    // The gateway form needs both the box and the kept prefix. The items follow as ";KEY=value"
    // after "&ConnParam=" or straight after the address.
    QString s = chkHTTP->isChecked() && !FHttpParams.isEmpty()
                    ? FHttpParams + QStringLiteral("?CONNSTRING=") + address + QStringLiteral("&ConnType=") +
                          ConnType() + QStringLiteral("&ConnParam=")
                    : address;
    const auto add = [&s, &refuseCut](const char *Key, const QString &Value) {
        refuseCut(Key, Value);
        s += QLatin1Char(';') + QLatin1String(Key) + QLatin1Char('=') + Value;
    };
    // A blank value writes no item, so reading the string back leaves the default in place. The
    // trimming is for the test alone; the value is added as it was given.
    const auto addFilled = [&add](const char *Key, const QString &Value) {
        if (!Trim(Value).isEmpty())
            add(Key, Value);
    };
    // Port and terminal type are left out when they equal the default, since SetConnParam restores
    // it. The port is compared as text, so "023" is still written.
    if (port != QLatin1String("23"))
        add("PORT", port);
    if (cbTermType->currentText() != DefaultTerminal())
        add("TRM", cbTermType->currentText());
    addFilled("DEV", Trim(eLUName->text()));
    // KA and EXT are written in both states, so the string says N outright. When reading, only a
    // capital Y counts as on.
    add("KA", chkKeepalive->isChecked() ? QStringLiteral("Y") : QStringLiteral("N"));
    // The box keeps on or off, not a level: DBG=3 checks it when read and comes out as DBG=9.
    if (chkDebug->isChecked())
        add("DBG", QStringLiteral("9"));
    add("EXT", chExtended->isChecked() ? QStringLiteral("Y") : QStringLiteral("N"));
    addFilled("USR", FUserid);
    if (Secrets)
        addFilled("PWD", FPassword);
    if (chkSSL->isChecked())
        add("SSL", QStringLiteral("1"));
    if (Secrets) {
        addFilled("GWUSR", FGwUserId);
        addFilled("GWPWD", FGwPassword);
    }
    addFilled("GWIP", FGwIp);
    addFilled("GWPORT", FGwPort);
    // The test keeps these items out of other kinds' strings. SetConnParam puts texts such as
    // *NONE into these controls for every kind, and addFilled would write them.
    if (FKind == TSessionKind::Tn3812) {
        addFilled("MSGQNAME", edMsgQueueName->text());
        addFilled("MSGQLIB", edMsgQueueLib->text());
        addFilled("WSCSTLIB", edWSCSTLib->text());
        addFilled("MFRTYPMDL", edPrinterType->text());
        addFilled("PPRSRC1", cbPaper->currentText());
        addFilled("ENVELOPE", cbEnvelop->currentText());
    }
    // The entry's whole text is written, country and brackets included, for example CP=United
    // States [CP037/2].
    add("CP", cbKbdCP->currentText());
    if (eTableName->text() != DefaultTable)
        add("TBL", eTableName->text());
    // These bypass the ';' check because they came from splitting at ';' and so cannot hold one.
    for (const QString &item : FOtherItems)
        s += QLatin1Char(';') + item;
    if (Secrets)
        addFilled("SSLPassword", FromSession(FSSLPassword));
    return s;
}

// Must follow SetConnParam. The session's values replace the fields even when they are empty.
// FPassword is taken from a 5250 session only; for other kinds it keeps what the PWD item gave.
void ConnectionDialog::TakeSecrets(TQvnTelnet &Session)
{
    FGwUserId = FromSession(Session.GetGwUserId());
    FGwPassword = FromSession(Session.GetGwPassword());
    FSSLPassword = Session.GetSSLCertPassword();
    // SSLPassword has no entry in the key table, so ParseConnParam files it under the other items.
    // Left there, the password would go into the string that ApplyTo builds without secrets.
    FOtherItems.removeIf([](const QString &Item) { return StartsWithText(Item, QStringLiteral("SSLPassword=")); });
    if (const auto *as400 = qobject_cast<const TQvn5250 *>(&Session))
        FPassword = FromSession(as400->GetPassword());
}

// Mirrors TakeSecrets. The SSL password passes through as the bytes the session gave, without
// conversion, while the other values go back through ToSession.
void ConnectionDialog::PutSecrets(TQvnTelnet &Session) const
{
    Session.SetGwUserId(ToSession(FGwUserId));
    Session.SetGwPassword(ToSession(FGwPassword));
    Session.SetSSLCertPassword(FSSLPassword);
    if (auto *as400 = qobject_cast<TQvn5250 *>(&Session))
        as400->SetPassword(ToSession(FPassword));
}

void ConnectionDialog::ApplyTo(TQvnTelnet &Session)
{
    // ConnParam runs before the setter is called, so input it refuses leaves Session untouched.
    Session.SetConnString(ToSession(ConnParam(false)));
    PutSecrets(Session);
}

QString ConnectionDialog::FromSession(const QByteArray &Text) const
{
    // The session's text is in its own ANSI code page, or 1252 with no session bound. Both
    // directions must use the same page, or accented letters in names and addresses would change
    // on the way through.
    return AnsiToUnicode(Text, FTelnet ? FTelnet->GetAnsiCodePage() : 1252);
}

QByteArray ConnectionDialog::ToSession(const QString &Text) const
{
    return UnicodeToAnsi(Text, FTelnet ? FTelnet->GetAnsiCodePage() : 1252);
}

// ---------------------------------------------------------------- profiles

QString ConnectionDialog::ProfileSection() const { return QString::fromLatin1(FTelnet->GetSubKey()); }

// Like ProfileSection, this uses FTelnet without a test, so it may be called only with a session
// bound; the callers check UsesStore first.
QString ConnectionDialog::ProfileKind() const { return QString::fromLatin1(ProfileType(FTelnet->GetConnType())); }

// A session that is being designed gets no profiles even when it has a store. The dialog then
// hides the profile group and edits the session's own string.
bool ConnectionDialog::UsesStore() const
{
    return FTelnet && FTelnet->GetQvnProfiles() != nullptr && !FTelnet->HasState(csDesigning);
}

// Ignores case and gives -1 when the name is absent, so "PROD" and "prod" count as the same
// profile. Passed on to setCurrentIndex, -1 selects nothing.
int ConnectionDialog::FindProfile(const QString &Name) const
{
    return cbProfiles->findText(Name, Qt::MatchFixedString);
}

// Keeps the list sorted without regard to case: with "Alpha" and "gamma" present, "Beta" goes in
// at index 1. It does not look for duplicates, so the callers for new and renamed profiles ask
// FindProfile first.
void ConnectionDialog::InsertProfileName(const QString &Name)
{
    int at = 0;
    while (at < cbProfiles->count() && QString::compare(cbProfiles->itemText(at), Name, Qt::CaseInsensitive) < 0)
        ++at;
    cbProfiles->insertItem(at, Name);
}

// Without a store, or with no profile in it, the controls keep the session's own settings from
// InitControls and FCurrentProfile stays empty.
void ConnectionDialog::GetProfiles()
{
    cbProfiles->clear();
    FCurrentProfile.clear();
    gbProfiles->setVisible(UsesStore());
    if (!UsesStore())
        return;
    TQvnProfiles *store = FTelnet->GetQvnProfiles();
    Guarded(Caption, [&] {
        TStringList names;
        store->Enum(ProfileSection(), names, ProfileKind(), false, true, false);
        for (int i = 0; i < names.Count(); ++i)
            InsertProfileName(names[i]);
        if (cbProfiles->count() == 0)
            return;
        // A current profile that is not in the list gives -1, which max turns into 0, the first
        // name. FCurrentProfile then takes the spelling used in the list.
        const int current = std::max(0, FindProfile(store->GetCurrent(ProfileSection())));
        cbProfiles->setCurrentIndex(current);
        FCurrentProfile = cbProfiles->itemText(current);
        ReadProfile(FCurrentProfile);
    });
}

// Loads the profile into the proxy and shows it from there. An empty name or a missing store
// leaves the controls as they are.
void ConnectionDialog::ReadProfile(const QString &Name)
{
    if (Name.isEmpty() || !UsesStore())
        return;
    FProxyTelnet->ReadProfile(ToSession(Name), QByteArray());
    SetConnParam(FromSession(FProxyTelnet->GetConnString()));
    TakeSecrets(*FProxyTelnet);
}

void ConnectionDialog::WriteProfile(const QString &Name)
{
    if (!FProxyTelnet)
        return;
    // This runs even when nothing will be stored, and it checks the controls: ConnParam throws
    // here before the store is touched.
    ApplyTo(*FProxyTelnet);
    if (!Name.isEmpty() && UsesStore())
        FProxyTelnet->WriteProfile(ToSession(Name));
}

// Moves the store's mark, the controls, the selection and FCurrentProfile together.
// FCurrentProfile is set last, so if reading throws it still names the earlier profile, which
// cbProfilesChange then selects again.
void ConnectionDialog::SetCurrentProfile(const QString &Name)
{
    if (UsesStore())
        FTelnet->GetQvnProfiles()->SetCurrent(ProfileSection(), Name, QString(), ProfileKind());
    ReadProfile(Name);
    cbProfiles->setCurrentIndex(FindProfile(Name));
    FCurrentProfile = Name;
}

void ConnectionDialog::cbProfilesChange(int Index)
{
    const QString name = cbProfiles->itemText(Index);
    // Choosing the current profile again is no switch: it neither writes it nor reloads it over
    // unsaved edits.
    if (SameText(name, FCurrentProfile))
        return;
    // Controls the current profile cannot take keep it selected.
    if (!Guarded(Caption, [&] {
            // The profile being left is written first, because SetCurrentProfile loads the new one
            // over the controls.
            if (!FCurrentProfile.isEmpty())
                WriteProfile(FCurrentProfile);
            SetCurrentProfile(name);
        }))
        cbProfiles->setCurrentIndex(FindProfile(FCurrentProfile));
}

void ConnectionDialog::bNewClick()
{
    // The string built here is thrown away; only its checks matter. Faulty input is reported
    // before the user is asked for a name.
    if (!UsesStore() || !Guarded(Caption, [this] { ConnParam(false); }))
        return;
    QString name;
    if (!FPrompts->AskText(QStringLiteral("Save connection parameters"), AskName, name) || Trim(name).isEmpty())
        return;
    // The comparison ignores case, so a name differing from an existing one only in case is
    // refused.
    if (FindProfile(name) >= 0) {
        FPrompts->Tell(QStringLiteral("Saving connection"), QStringLiteral("The specified connection already exists!"));
        return;
    }
    Guarded(QStringLiteral("Saving connection"), [&] {
        // A profile of its own, not a second name of the one the controls came from.
        FProxyTelnet->NewID();
        // The profile must be written before SetCurrentProfile, which reads it back, and listed
        // before it, so that FindProfile can select it. The edits go to the new profile alone; the
        // one selected before is not written.
        WriteProfile(name);
        InsertProfileName(name);
        SetCurrentProfile(name);
    });
}

void ConnectionDialog::bRenameClick()
{
    if (FCurrentProfile.isEmpty() || !UsesStore())
        return;
    QString name = FCurrentProfile;
    if (!FPrompts->AskText(QStringLiteral("Rename connection"), AskName, name))
        return;
    // A change in letter case alone counts as the same name and does nothing.
    if (Trim(name).isEmpty() || SameText(name, FCurrentProfile))
        return;
    if (FindProfile(name) >= 0) {
        FPrompts->Tell(QStringLiteral("Renaming connection"), QStringLiteral("The connection name already exists!"));
        return;
    }
    Guarded(QStringLiteral("Renaming connection"), [&] {
        // What the controls hold goes with the profile to its new name.
        WriteProfile(FCurrentProfile);
        FTelnet->GetQvnProfiles()->Rename(ProfileSection(), FCurrentProfile, name, QString(), ProfileKind());
        // FCurrentProfile still holds the old name at this point, so the right entry is removed.
        // SetCurrentProfile afterwards corrects the selection and the name.
        cbProfiles->removeItem(FindProfile(FCurrentProfile));
        InsertProfileName(name);
        SetCurrentProfile(name);
    });
}

void ConnectionDialog::bDeleteClick()
{
    if (FCurrentProfile.isEmpty() || !UsesStore() ||
        !FPrompts->Confirm(QStringLiteral("Deleting connection"), QStringLiteral("Do you wish to delete the connection?")))
        return;
    Guarded(QStringLiteral("Deleting connection"), [&] {
        FTelnet->GetQvnProfiles()->Delete(ProfileSection(), FCurrentProfile, QString(), ProfileKind());
        cbProfiles->removeItem(FindProfile(FCurrentProfile));
        // Cleared before the next profile is taken. Otherwise, with an empty list or a failed
        // switch, it would still name the deleted profile, and ApplyChanges would write that one
        // again.
        FCurrentProfile.clear();
        // With no profile left the controls keep the deleted one's values, and OK applies them to
        // the session alone.
        if (cbProfiles->count() > 0)
            SetCurrentProfile(cbProfiles->itemText(0));
    });
}

// ---------------------------------------------------------------- other buttons

void ConnectionDialog::bOpenDlgClick()
{
    // Browsing starts in the Languages folder beside the program. The chosen file's path becomes
    // the table name; cancelling gives an empty one and leaves the field alone.
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Languages"));
    const QString file = FPrompts->ChooseTableFile(folder);
    if (!file.isEmpty())
        eTableName->setText(file);
}

// Changes the controls only; the session and the profile follow when the controls are next
// written.
void ConnectionDialog::bDefaultClick()
{
    eTableName->setText(DefaultTable);
    SelectCodePage(DefaultCodePage);
}

void ConnectionDialog::bSecurityClick()
{
    // Works on copies, so a cancelled dialog changes nothing. The stored password is not offered,
    // and once accepted the new one replaces it even if it is empty.
    QString user = FUserid;
    QString password;
    if (FPrompts->AskSecurity(user, password)) {
        FUserid = user;
        FPassword = password;
    }
}

// ---------------------------------------------------------------- showing and closing

void ConnectionDialog::Edit()
{
    // Marks the result as open. Close treats anything but mrOk as a cancel, so an earlier OK must
    // not linger here.
    FModalResult = 0;
    // When this returns false the dialog runs modally and Edit returns after it was closed.
    // Otherwise the form is just shown, and Edit returns at once with FModalResult still 0.
    if (!PrepareEmbedded(*this, *pnlButtons, HandleParent)) {
        exec();
        return;
    }
    if (HandleParent == 0) {
        // The form fills its parent control.
        setGeometry(parentWidget()->rect());
        // Lets eventFilter follow later changes of the parent's size. Repeated calls do not stack
        // up, since Qt keeps one entry per filter object.
        parentWidget()->installEventFilter(this);
    }
    show();
}

bool ConnectionDialog::eventFilter(QObject *Watched, QEvent *Event)
{
    // Embedded in a parent control: the form fills it.
    if (Watched == parentWidget() && Event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is passed on after resizing the form, so the parent still gets its own resize.
    return QDialog::eventFilter(Watched, Event);
}

void ConnectionDialog::showEvent(QShowEvent *Event)
{
    // Undoes the constructor's hide() each time the dialog is shown.
    chkSSL->show();
    QDialog::showEvent(Event);
}

// The order limits the damage of a failure: writing the profile checks the controls, then the
// store commits, and the session's connection string is set last. If an earlier step throws, that
// string is unchanged.
void ConnectionDialog::ApplyChanges()
{
    if (!FTelnet)
        return;
    WriteProfile(FCurrentProfile);
    if (UsesStore()) {
        TQvnProfiles *store = FTelnet->GetQvnProfiles();
        if (!FCurrentProfile.isEmpty())
            store->SetCurrent(ProfileSection(), FCurrentProfile, QString(), ProfileKind());
        // Commits without a current profile too, since the last one may have been deleted and that
        // deletion has to be kept.
        store->Commit();
    }
    if (!FCurrentProfile.isEmpty())
        FTelnet->SetCurrentProfile(ToSession(FCurrentProfile));
    // Follows SetCurrentProfile, so the values in the controls are the last ones set on the
    // session.
    ApplyTo(*FTelnet);
}

bool ConnectionDialog::ApplyGuarded()
{
    return Guarded(Caption, [this] { ApplyChanges(); });
}

// Asks the store to drop what switching, saving, renaming and deleting have put into it. It tests
// for the store directly and not through UsesStore, so it also runs for a session that is being
// designed.
void ConnectionDialog::RollBack()
{
    if (FTelnet && FTelnet->GetQvnProfiles() != nullptr)
        Guarded(Caption, [this] { FTelnet->GetQvnProfiles()->Rollback(); });
}

void ConnectionDialog::done(int Result)
{
    if (Result == QDialog::Accepted) {
        // Returning without QDialog::done keeps the dialog open, so the user can correct the input
        // that was just reported. FModalResult is left as it was.
        if (!ApplyGuarded())
            return;
        FModalResult = mrOk;
    } else {
        RollBack();
        FModalResult = mrCancel;
    }
    QDialog::done(Result);
}

// Changes are taken only if FModalResult is already mrOk and applying succeeds. In the state Edit
// leaves behind, 0, they are rolled back.
void ConnectionDialog::Close()
{
    // The session closes the form itself: there is no staying open.
    if (FModalResult != mrOk || !ApplyGuarded()) {
        RollBack();
        FModalResult = mrCancel;
    }
    // Calls the base version on purpose: this class's done() would apply the changes a second time
    // and could refuse to close.
    QDialog::done(FModalResult == mrOk ? QDialog::Accepted : QDialog::Rejected);
}

// Runs Work and reports whether it finished. What Work did before it threw is not undone here.
// Exceptions not derived from std::exception pass through to the caller.
bool ConnectionDialog::Guarded(const QString &Title, const std::function<void()> &Work)
{
    try {
        Work();
        return true;
    } catch (const EAbort &) {
        // EAbort ends the work silently. Its handler stands before the general one, so no message
        // is shown for it.
        return false;
    } catch (const std::exception &e) {
        FPrompts->Tell(Title, QString::fromUtf8(e.what()));
        return false;
    }
}

} // namespace qvn
