/*
 * Turns trace records, published live by a session or read from a trace file, into a tree of
 * nested events, rows in optional lists and replayed screens. Process is the one way in: it
 * appends the raw record to a temporary file, decodes it and hangs the item under the innermost
 * open bracket on FStack. FItemData owns the decoded records, while tree items, list rows and
 * FScreens hold bare pointers into it. A click draws nothing itself: it publishes an event that
 * the frame also subscribes to, and ShowData then draws the screen and selects the same record in
 * the views. The remaining code binds outside views, reads connection profiles and keeps the
 * window placement in the settings.
 */
#include "design/uQvnTraceFrame.h"

#include "foundation/uQvnCommon.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/Stream.h"
#include "runtime/StringList.h"
#include "runtime/ValueStream.h"
#include "screen/uQvnCustomEmulator.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryFile>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace qvn {

namespace {

// A time stamp is a day number plus the milliseconds of that day; this factor joins the two when a
// difference crosses midnight.
constexpr std::int64_t kMsPerDay = 86400000;
// Stored as the first number of the placement data. ReadFromReader ignores data that starts with
// another number, so a changed layout in WriteToWriter needs a new value here.
constexpr int kPlacementVersion = 257;
const char *const kFileFilter = "Quolvane Trace Files (*.hst);;All files (*)";
const char *const kConnections = "Connections";
const char *const kDefaultDir = "DefaultDir";

// Value types whose value is a text (the variant type codes of texts and numbers written as text).
bool IsTextType(int Type) { return (Type >= 2 && Type <= 8) || Type == 11 || Type == 17 || Type == 256; }
// An array of bytes: the rest of the record is a screen image.
bool IsImageType(int Type) { return (Type & 0x2000) != 0 && (Type & 0x11) == 0x11; }

// The table is indexed by the enum value, so its order has to follow TTracekind. Kind must lie
// below TracekindCount; Process returns before showing an item for any other number.
QIcon KindIcon(const QStyle *Style, TTracekind Kind)
{
    static const QStyle::StandardPixmap icons[TracekindCount] = {
        QStyle::SP_MessageBoxCritical,     // ttError
        QStyle::SP_MessageBoxInformation,  // ttInfo
        QStyle::SP_FileIcon,               // ttStartPage
        QStyle::SP_FileIcon,               // ttEndPage
        QStyle::SP_ArrowRight,             // ttStartMethod
        QStyle::SP_ArrowLeft,              // ttEndMethod
        QStyle::SP_FileDialogDetailedView, // ttSetProperty
        QStyle::SP_FileDialogListView,     // ttSetVariable
        QStyle::SP_MediaPlay,              // ttEvent
        QStyle::SP_ArrowDown,              // ttFieldsReceived
        QStyle::SP_ArrowUp,                // ttSendingFields
        QStyle::SP_DriveNetIcon,           // ttConnected
        QStyle::SP_BrowserStop,            // ttDisconnected
        QStyle::SP_DialogApplyButton,      // ttSendAid
    };
    return Style->standardIcon(icons[Kind]);
}

// The address of the record is kept as a quintptr in the user role of column 0. A null item, or
// one without that role, gives a null pointer, which the click handlers take as nothing to do.
const TTraceItemData *DataOf(const QTreeWidgetItem *Item)
{
    return Item ? reinterpret_cast<const TTraceItemData *>(Item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void SetDataOf(QTreeWidgetItem *Item, const TTraceItemData *Data)
{
    Item->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(Data)));
}

// Walks the whole tree, nested items included, and compares addresses, so two records with equal
// texts are still told apart. The cost grows with the number of items.
QTreeWidgetItem *FindItem(QTreeWidget *View, const TTraceItemData *Data)
{
    if (!View || !Data)
        return nullptr;
    for (QTreeWidgetItemIterator it(View); *it; ++it)
        if (DataOf(*it) == Data)
            return *it;
    return nullptr;
}

// When the view has no item for Data, its selection stays as it was. Setting the current item does
// not emit itemClicked, so selecting from ShowData does not publish another show event.
void SelectItem(QTreeWidget *View, const TTraceItemData *Data)
{
    if (QTreeWidgetItem *item = FindItem(View, Data)) {
        View->setCurrentItem(item);
        View->scrollToItem(item);
    }
}

void SetColumns(QTreeWidget *View, const QStringList &Headers)
{
    View->setColumnCount(int(Headers.size()));
    View->setHeaderLabels(Headers);
    // These lists are flat, so the space for expand marks is dropped.
    View->setRootIsDecorated(false);
}

// A row of a list view standing for Data.
void AddRow(QTreeWidget *View, const QStringList &Texts, const TTraceItemData *Data)
{
    // Constructing the item with the view as parent appends it and gives the view ownership.
    auto *row = new QTreeWidgetItem(View, Texts);
    SetDataOf(row, Data);
}

// False when the image cannot be read (logged).
bool LoadImage(const QByteArray &Image, THostFields &Fields)
{
    // A damaged image ends here as a log line and not as an exception. Fields may be partly filled
    // by then, so callers use it only when the result is true.
    try {
        TMemoryStream ms(Image);
        Fields.LoadFromStream(ms, FieldClassOf<TQvnField>());
        return true;
    } catch (const Exception &e) {
        MsgLog(4, QStringLiteral("Trace viewer: screen image not shown: %1").arg(e.Message()));
        return false;
    }
}

TQvnField *CloneField(TQvnField *Field)
{
    // Created through the source's own class, so the copy has the same field type and not just the
    // base class.
    TQvnField *copy = Field->ClassType()->Create(Field->GetCols(), Field->GetRows());
    copy->Assign(Field);
    return copy;
}

// Logs Text and hands it to the caller; false.
bool Failed(const QString &Text, QString *Error)
{
    MsgLog(1, Text);
    if (Error)
        *Error = Text;
    return false;
}

// Records counts those read before the damage. They stay on view, because LoadTraceFile does not
// clear the trace again when it fails.
QString FileError(const QString &FileName, const QString &What, int Records)
{
    return QStringLiteral("The trace file \"%1\" is damaged: %2; %3 records were read.").arg(FileName, What).arg(Records);
}

} // namespace

// Returns the time of day and the time since the previous record. A Time of 3723004 gives
// "01:02:03,004 ms.": 1 hour, 2 minutes, 3 seconds and 4 milliseconds.
std::pair<QString, QString> TraceTimeTexts(TTimeStamp Time, TTimeStamp Previous)
{
    // A stamp from a damaged file still gives a time of day.
    const std::int64_t t = std::clamp<std::int64_t>(Time.Time, 0, kMsPerDay - 1);
    const QString time = QString::asprintf("%02d:%02d:%02d,%.3d ms.", int(t / 3600000), int(t / 60000 % 60),
                                           int(t / 1000 % 60), int(t % 1000));
    // A previous stamp of all zeros means there is no earlier record, and elapsed stays 0.
    // Otherwise the raw stamps are used, not the clamped one: from day 10 at 86399000 to day 11 at
    // 500 is 86400000 + 500 - 86399000 = 1500 ms.
    std::int64_t elapsed = 0;
    if (Previous.Date != 0 || Previous.Time != 0)
        elapsed = (std::int64_t(Time.Date) - Previous.Date) * kMsPerDay + (std::int64_t(Time.Time) - Previous.Time);
    return {time, QString::asprintf("%3lld ms.", static_cast<long long>(elapsed))};
}

// Joins the text a bracket was opened with and the text of its end. If the end text up to its
// first comma is a prefix of the bracket text, ignoring case, the fuller bracket text is kept and
// the rest is appended: "Connect(1)" and "connect, ok" give "Connect(1), ok". Without such a match
// the end text replaces the bracket text.
QString TraceEndText(const QString &BracketText, const QString &EndText)
{
    const qsizetype comma = EndText.indexOf(u',');
    const QString head = comma < 0 ? EndText : EndText.left(comma);
    if (BracketText.size() >= head.size() && BracketText.left(head.size()).compare(head, Qt::CaseInsensitive) == 0)
        return BracketText + (comma < 0 ? QString() : EndText.mid(comma));
    return EndText;
}

// ====================================================================== frame

TBuilderTraceFrame::TBuilderTraceFrame(QWidget *Parent) : QFrame(Parent), FEvMgr(QvnEvMgr())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QToolBar(this);
    layout->addWidget(bar);
    tv = new QTreeWidget(this);
    tv->setHeaderHidden(true);
    layout->addWidget(tv);

    // Builds an action whose work runs inside Guarded. Where is captured as a bare pointer, so it
    // has to be a string literal or something else that outlives the action.
    auto action = [this](const QString &Caption, void (TBuilderTraceFrame::*Work)(), const char *Where) {
        auto *a = new QAction(Caption, this);
        connect(a, &QAction::triggered, this, [this, Work, Where] { Guarded(Where, [&] { (this->*Work)(); }); });
        return a;
    };
    // Made without the helper because its handler needs tbConnect, the button below which the menu
    // opens, and that button is created from this action further down.
    actOpenTraceConnection = new QAction(tr("Co&nnect"), this);
    actOpenTraceFile = action(tr("&Open..."), &TBuilderTraceFrame::actOpenTraceFileExecute, "open");
    actSave = action(tr("&Save"), &TBuilderTraceFrame::actSaveExecute, "save");
    actClear = action(tr("Clear"), &TBuilderTraceFrame::ClearTrace, "clear");
    actScreenSettings = new QAction(tr("Screen Settings"), this);
    connect(actScreenSettings, &QAction::triggered, this, [this] {
        Guarded("screen settings", [this] {
            if (FMiniScreenGrid)
                FMiniScreenGrid->ShowEditor();
        });
    });
    actExit = new QAction(tr("E&xit"), this);
    // The window is looked up when the action runs, not now, since the frame may be placed in
    // another parent later. Closing it goes through that window's own close handling.
    connect(actExit, &QAction::triggered, this, [this] { window()->close(); });

    pmConnections = new QMenu(this);
    // The button mirrors its default action, so enabling or renaming the action elsewhere updates
    // the button too.
    auto button = [bar](QAction *Action) {
        auto *b = new QToolButton(bar);
        b->setDefaultAction(Action);
        bar->addWidget(b);
        return b;
    };
    tbConnect = button(actOpenTraceConnection);
    connect(actOpenTraceConnection, &QAction::triggered, this, [this] {
        Guarded("connect", [this] {
            // The menu is filled again on each opening, so it shows the profiles as they are
            // stored at that moment.
            LoadConnections();
            pmConnections->popup(tbConnect->mapToGlobal(QPoint(0, tbConnect->height())));
        });
    });
    tbOpenFile = button(actOpenTraceFile);
    tbSaveFile = button(actSave);
    tbDelete = button(actClear);
    // With this policy the tree's context menu is made of the actions added to the tree, in the
    // order given below.
    tv->setContextMenuPolicy(Qt::ActionsContextMenu);
    tv->addActions({actOpenTraceFile, actSave, actClear, actScreenSettings, actExit});
    connect(tv, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *Item) { Guarded("tree click", [&] { tvClick(Item); }); });
    connect(tv, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *Item) { Guarded("tree double click", [&] { tvDblClick(Item); }); });

    // The message box and both file dialogs are held as function objects, so the open and save
    // methods depend only on a text or a file name and not on a dialog class.
    ShowMessage = [this](const QString &Text) { QMessageBox::warning(this, window()->windowTitle(), Text); };
    // A cancelled dialog gives an empty string, which the callers take as a request to do nothing.
    AskOpenFile = [this](const QString &Dir) {
        QFileDialog dialog(this, QString(), Dir, QString::fromLatin1(kFileFilter));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("hst"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
    AskSaveFile = [this] {
        QFileDialog dialog(this, QString(), QString(), QString::fromLatin1(kFileFilter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("hst"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    // The object is created outside the guard, so FQvnProfiles is not null even when its set-up
    // throws. Such a failure is logged and the frame is still built.
    FQvnProfiles = std::make_unique<TQvnProfiles>();
    Guarded("profiles", [this] {
        FQvnProfiles->SetStreamingType(stOLEDOC);
        FQvnProfiles->SetKey(QStringLiteral("Default"));
        FQvnProfiles->SetFileName(QStringLiteral("Traces.tbp"));
    });

    // Subscribed only after the widgets and actions exist, because the handlers use tv, actSave
    // and actClear.
    Subscribe(QvnTraceEventId, &TBuilderTraceFrame::ProcessStream);
    Subscribe(TraceViewerShowData, &TBuilderTraceFrame::OnShowData);
    Subscribe(TraceViewerShowScreens, &TBuilderTraceFrame::OnShowScreens);
    Subscribe(TraceViewerShowFromEmulator, &TBuilderTraceFrame::OnShowMeFromEmulator);
    Subscribe(TraceViewerCleanUp, &TBuilderTraceFrame::OnCleanUp);

    // These calls bring the actions into their starting state: save and clear disabled, connect
    // and open enabled. LoadDefaults only fills FFormRect and FObjInsPos; moving the window is
    // left to its owner.
    ClearTrace();
    ConnectionEnded();
    LoadDefaults();
}

TBuilderTraceFrame::~TBuilderTraceFrame()
{
    // Waits for a record being delivered; none arrives afterwards.
    FEvMgr->UnRegisterNotificator(this);
}

// Runs Work and turns an exception into a log line, since exceptions must not travel through Qt's
// signal delivery. The caller is not told about a failure, so what Work should have set keeps its
// earlier value, as dir does in actOpenTraceFileExecute.
void TBuilderTraceFrame::Guarded(const char *Where, const std::function<void()> &Work)
{
    try {
        Work();
    } catch (const std::exception &e) {
        MsgLog(1, QStringLiteral("Trace viewer (%1): %2").arg(QLatin1String(Where), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        MsgLog(1, QStringLiteral("Trace viewer (%1): unknown error").arg(QLatin1String(Where)));
    }
}

// The stored callback captures this, which is why the destructor has to unregister the frame
// before its members go.
void TBuilderTraceFrame::Subscribe(std::uint32_t EventId, void (TBuilderTraceFrame::*Handler)(const std::any &))
{
    // Synchronized: the trace publishes on whatever thread writes the record.
    FEvMgr->RegisterNotification(this, EventId, EventId, [this, Handler](const std::any &Sender) {
        Guarded("event", [&] { (this->*Handler)(Sender); });
    }, true, 0);
}

// Callers pass the address of a local TTraceData, so a handler must not keep that pointer beyond
// its own call.
void TBuilderTraceFrame::Notify(std::uint32_t EventId, const std::any &Sender) { FEvMgr->NotifyEvent(Sender, EventId); }

// ---------------------------------------------------------------- records

void TBuilderTraceFrame::ProcessStream(const std::any &Sender)
{
    // The any_cast gives null unless the sender holds exactly a TMemoryStream pointer. A sender of
    // another type and a null stream are therefore treated alike, as the sign to start afresh.
    const auto *stream = std::any_cast<TMemoryStream *>(&Sender);
    if (!stream || !*stream) {
        ClearTrace(); // a new connection
        return;
    }
    Process((*stream)->Data());
}

void TBuilderTraceFrame::AddTrace(const QByteArray &Record)
{
    // The temporary file is made with the first record after a clear. If it cannot be opened, the
    // record is still shown but not kept, saving is not enabled by this call, and the next record
    // tries again.
    if (!FTmpFileStream) {
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/HSTXXXXXX"));
        if (!file->open()) {
            MsgLog(1, QStringLiteral("Trace viewer: no temporary trace file: %1").arg(file->errorString()));
            return;
        }
        FTmpFileStream = std::move(file);
    }
    // SaveTraceFile hands this file on as it stands, so the framing done here has to be the one
    // LoadTraceFile reads.
    const QByteArray framed = FrameTraceBytes(Record);
    if (FTmpFileStream->write(framed) != framed.size())
        MsgLog(1, QStringLiteral("Trace viewer: record not kept: %1").arg(FTmpFileStream->errorString()));
    actSave->setEnabled(true);
    actClear->setEnabled(true);
}

// Takes both time texts from FTimeStamp and FTimeStampPrev, so Process must have moved the stamps
// on before calling. Each record is allocated on its own, so the returned pointer stays valid
// while FItemData grows and until ClearTrace.
TTraceItemData *TBuilderTraceFrame::NewData(int Kind, const QString &Text, const QByteArray &Value)
{
    auto data = std::make_unique<TTraceItemData>();
    data->Kind = Kind;
    data->Text = Text;
    data->Value = Value;
    std::tie(data->TimeText, data->ElapsedText) = TraceTimeTexts(FTimeStamp, FTimeStampPrev);
    FItemData.push_back(std::move(data));
    return FItemData.back().get();
}

// Returns false only for a record that cannot be decoded, which stops the loading of a file. An
// unknown kind or value type still returns true, so such records do not end the load.
bool TBuilderTraceFrame::Process(const QByteArray &Record)
{
    // Kept before decoding, so the temporary file receives the bytes exactly as they came,
    // whatever the decoder makes of them.
    AddTrace(Record);
    TMemoryStream ms(Record);
    ValueReader r(ms);
    TTimeStamp stamp;
    int kind = 0;
    QString text;
    QByteArray value;
    bool image = false;
    try {
        stamp.Date = r.ReadInteger();
        stamp.Time = r.ReadInteger();
        // Values that are not used must still be read, since each read moves the stream to the
        // next value.
        r.ReadInteger();
        r.ReadString(); // the session id
        r.ReadInt64();  // the writing thread
        kind = r.ReadInteger();
        const int type = r.ReadInteger();
        if (IsTextType(type)) {
            text = r.ReadString();
            value = text.toUtf8();
        } else if (IsImageType(type)) {
            // The image is not a value of its own: it is all that remains of the record, taken
            // from the stream straight after the type code.
            value = ms.ReadBytes(ms.Remaining());
            text = QStringLiteral("(Binary Data)");
            image = true;
        } else {
            text = QString::asprintf("Unknown data type: %d", type);
        }
    } catch (const Exception &e) {
        MsgLog(1, QStringLiteral("Trace viewer: record not read: %1").arg(e.Message()));
        return false;
    }
    // Moved on only once the record has been decoded, so an unreadable one does not disturb the
    // elapsed times. Records that get no item count as well: elapsed is the time since the
    // previous record, not since the previous item.
    FTimeStampPrev = FTimeStamp;
    FTimeStamp = stamp;
    if (image)
        SetScreen(value);
    // Keeps numbers outside the enum away from the switch and from the icon table.
    if (kind < 0 || kind >= TracekindCount)
        return true;

    const auto k = TTracekind(kind);
    switch (k) {
    case ttError:
    case ttInfo:
    case ttSetProperty:
    case ttSetVariable:
        ShowItem(k, text, NewData(k, text, value));
        break;
    case ttStartPage:
    case ttStartMethod:
    case ttConnected:
        Push(k, text, NewData(k, text, value));
        break;
    case ttEndPage:
        // Ends all open brackets, not just the page, so the next item goes to the top level unless
        // a new bracket is opened first.
        PopAll();
        break;
    case ttEndMethod:
        Pop(k, text, true);
        break;
    case ttEvent:
        // The event of this name is left out because ttFieldsReceived adds an item with the same
        // name that also carries the screen image.
        if (text != QLatin1String("OnScreenChange"))
            ShowItem(k, text, NewData(k, text, value));
        break;
    case ttFieldsReceived: {
        const QString name = QStringLiteral("OnScreenChange");
        tv->setCurrentItem(ShowItem(k, name, NewData(k, name, value)));
        // Remembered so that the next ttSendingFields record can be drawn over the screen it
        // answers.
        FLastRcvdMs = value;
        break;
    }
    case ttSendingFields: {
        const QString name = QStringLiteral("OnSendAid");
        TTraceItemData *data = NewData(k, name, value);
        // The received image is stored with the sent one, so a later click can rebuild the joined
        // screen even after newer screens have arrived. QByteArray shares its bytes, so this
        // copies no image data.
        data->Received = FLastRcvdMs;
        tv->setCurrentItem(ShowItem(k, name, data));
        THostFields sent;
        // The image was already drawn by SetScreen above; this draws it again, now joined with the
        // received screen where the two fit.
        if (LoadImage(value, sent))
            ShowSent(*data, sent);
        break;
    }
    case ttSendAid:
        // Closes the previous key's bracket without changing its text, so successive keys become
        // siblings and do not nest ever deeper.
        Pop(k, text, false);
        Push(k, text, NewData(k, text, value));
        break;
    case ttDisconnected:
        break;
    }
    return true;
}

bool TBuilderTraceFrame::LoadTraceFile(const QString &FileName, QString *Error)
{
    auto fail = [Error](const QString &Text) { return Failed(Text, Error); };
    // The current trace is dropped before the file is opened, so it is gone even when opening
    // fails. Each loaded record passes through Process and is kept again, which is why a loaded
    // trace can also be saved.
    ClearTrace();
    QFile file(FileName);
    if (!QFileInfo(FileName).isFile() || !file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open the trace file \"%1\".").arg(FileName));
    const qint64 size = file.size();
    qint64 pos = 0;
    int records = 0;
    while (pos < size) {
        unsigned char head[4];
        if (size - pos < 4 || file.read(reinterpret_cast<char *>(head), 4) != 4)
            return fail(FileError(FileName, QStringLiteral("the %1 bytes at offset %2 are too few for a record length")
                                                .arg(size - pos).arg(pos), records));
        // The length is stored with its lowest byte first: 2C 01 00 00 is 44 + 1 * 256 = 300, and
        // pos then advances by 304. Using 64 bits keeps a set top bit from making the length
        // negative.
        const qint64 len = qint64(head[0]) | qint64(head[1]) << 8 | qint64(head[2]) << 16 | qint64(head[3]) << 24;
        const qint64 left = size - pos - 4;
        // Checked before reading, so a damaged length never leads to a huge allocation. With a
        // size of 100 and pos at 60, 36 bytes are left after the length, and a claim of 40 is
        // refused.
        if (len > MaxTraceRecordSize || len > left)
            return fail(FileError(FileName, QStringLiteral("the record at offset %1 claims %2 bytes, but %3")
                                                .arg(pos).arg(len)
                                                .arg(len > MaxTraceRecordSize
                                                         ? QStringLiteral("a record holds %1 at most").arg(MaxTraceRecordSize)
                                                         : QStringLiteral("only %1 follow").arg(left)),
                                  records));
        const QByteArray record = file.read(len);
        if (record.size() != len)
            return fail(FileError(FileName, QStringLiteral("the record at offset %1 cannot be read").arg(pos), records));
        if (!Process(record))
            return fail(FileError(FileName, QStringLiteral("the record at offset %1 is not a trace record").arg(pos),
                                  records));
        ++records;
        pos += 4 + len;
    }
    return true;
}

bool TBuilderTraceFrame::SaveTraceFile(const QString &FileName, QString *Error)
{
    auto fail = [Error](const QString &Text) { return Failed(Text, Error); };
    if (!FTmpFileStream)
        return fail(QStringLiteral("There is no trace to save."));
    // What is still buffered belongs to the copy.
    if (!FTmpFileStream->flush())
        return fail(QStringLiteral("The trace cannot be saved: %1").arg(FTmpFileStream->errorString()));
    // The file is read through a second handle, so the write position of FTmpFileStream stays at
    // the end for records still to come.
    QFile source(FTmpFileStream->fileName());
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The trace cannot be saved: %1").arg(source.errorString()));
    // A trace holds session data: a new file is made for its owner only.
    QString error;
    if (!WriteWholeFile(FileName, source, error))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, error));
    return true;
}

// Drops the records and everything that refers to them, but leaves the screen shown in the replay
// control; CleanUp blanks that as well.
void TBuilderTraceFrame::ClearTrace()
{
    FTmpFileStream.reset(); // closed and deleted
    // The views first: their items point at the data.
    tv->clear();
    for (QTreeWidget *list : {FListViewEvents.data(), FListViewScreens.data(), FListViewScreen.data()})
        if (list)
            list->clear();
    FScreens.clear();
    FItemData.clear();
    FLastRcvdMs.clear();
    FTimeStamp = FTimeStampPrev = TTimeStamp();
    // The stack's nodes point at tree items that tv->clear() has deleted, so no bracket may
    // survive this.
    PopAll();
    FSentFields.FreeFields();
    actSave->setEnabled(false);
    actClear->setEnabled(false);
}

void TBuilderTraceFrame::CleanUp()
{
    ClearTrace();
    if (FMiniScreenGrid) {
        FMiniScreenGrid->ClearScreen();
        FMiniScreenGrid->SetCursorPos(0);
    }
}

void TBuilderTraceFrame::OnCleanUp(const std::any &) { CleanUp(); }

// ---------------------------------------------------------------- brackets

void TBuilderTraceFrame::Push(TTracekind Kind, const QString &Text, const TTraceItemData *Data)
{
    // Shown before it is pushed, so the new node becomes a child of the bracket around it. The
    // text is kept in the stack entry because Pop joins it with the end text.
    QTreeWidgetItem *node = ShowItem(Kind, Text, Data);
    FStack.push_back(TTraceNode{Kind, Text, node});
}

// Closes the innermost bracket if Kind is a fitting end for it. An end that does not fit is
// ignored, so a stray ttEndMethod cannot close an open page.
void TBuilderTraceFrame::Pop(TTracekind Kind, const QString &Text, bool Change)
{
    // The node must be renamed before the pop, as both its item and its text come from the top
    // entry. An empty end text leaves the node as it was.
    auto close = [&] {
        if (Change && !Text.isEmpty())
            ChangeItem(FStack.back().FNode, TraceEndText(FStack.back().FText, Text));
        FStack.pop_back();
    };
    // An attention key's bracket ends with the method that sent it.
    while (Kind == ttEndMethod && !FStack.empty() && FStack.back().FKind == ttSendAid)
        close();
    if (FStack.empty())
        return;
    const TTracekind top = FStack.back().FKind;
    // A connection and a key share one rule: the next key closes whichever of them is on top.
    // After "connected" the first key therefore stands beside the connection's node, not below it.
    const bool match = (top == ttStartMethod && Kind == ttEndMethod) || (top == ttStartPage && Kind == ttEndPage) ||
                       ((top == ttConnected || top == ttSendAid) && (Kind == ttDisconnected || Kind == ttSendAid));
    if (match)
        close();
}

// Only the nesting ends; the items stay in the tree with their texts.
void TBuilderTraceFrame::PopAll() { FStack.clear(); }

QTreeWidgetItem *TBuilderTraceFrame::ShowItem(TTracekind Kind, const QString &Text, const TTraceItemData *Data,
                                              QTreeWidgetItem *Parent)
{
    // An explicit Parent wins, then the innermost open bracket; with neither, the item goes to the
    // top level.
    if (!Parent && !FStack.empty())
        Parent = FStack.back().FNode;
    auto *item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(tv);
    item->setText(0, Text);
    item->setIcon(0, KindIcon(style(), Kind));
    SetDataOf(item, Data);
    // Only these kinds also get a row in the events list, and for them Data must not be null
    // because its time texts are read.
    if (Kind == ttEvent || Kind == ttFieldsReceived || Kind == ttSendingFields) {
        if (FListViewEvents)
            AddRow(FListViewEvents, {Data->TimeText, Data->ElapsedText, Text}, Data);
        if (Kind == ttFieldsReceived)
            AddScreen(Data);
    }
    return item;
}

void TBuilderTraceFrame::ChangeItem(QTreeWidgetItem *Item, const QString &Text)
{
    if (Item)
        Item->setText(0, Text);
}

// ---------------------------------------------------------------- screens

void TBuilderTraceFrame::AddScreen(const TTraceItemData *Data)
{
    // When OnMatchScreen is set and returns false, the screen stays out of the screens list and
    // OnNewScreen is not called. Its tree item and event row remain.
    if (OnMatchScreen && !OnMatchScreen(this, Data->Value))
        return;
    // Recorded even while no screens list is bound, so ShowScreens can fill one that is bound
    // later.
    FScreens.push_back(Data);
    if (FListViewScreens)
        AddRow(FListViewScreens, {Data->TimeText, Data->ElapsedText}, Data);
    if (OnNewScreen)
        OnNewScreen(this, Data->Value);
}

void TBuilderTraceFrame::ShowScreens()
{
    if (!FListViewScreens)
        return;
    FListViewScreens->clear();
    for (const TTraceItemData *data : FScreens)
        AddRow(FListViewScreens, {data->TimeText, data->ElapsedText}, data);
}

void TBuilderTraceFrame::OnShowScreens(const std::any &) { ShowScreens(); }

void TBuilderTraceFrame::ShowFields(THostFields &Fields)
{
    TQvnCustomEmulator *grid = FMiniScreenGrid;
    if (!grid)
        return;
    // An image without a connection type leaves the grid's current type in place.
    if (!Fields.GetConnType().isEmpty())
        grid->SetConnType(Fields.GetConnType());
    if (Fields.GetCols() > 0 && Fields.GetRows() > 0)
        grid->SetColCount(Fields.GetCols()); // the rows follow the list
    grid->SetHideFields(false);
    grid->SetQvnFields(&Fields);
    // Without a session the emulator's own ShowScreen only clears the cells.
    grid->TQvnScreen::ShowScreen();
    // Positions in the field list are one higher than those of the grid: 81 becomes 80. A stored 0
    // would give -1 and is held at 0.
    grid->SetCursorPos(std::max(0, Fields.GetCursorPos() - 1));
    grid->ShowSentFields();
}

void TBuilderTraceFrame::ShowScreenFields(THostFields &Fields)
{
    // FSentFields gets copies of the fields marked as sent, because it lives on after the callers'
    // local field lists are destroyed.
    FSentFields.FreeFields();
    for (TQvnField *f : Fields.Items())
        if (f->GetTemplate() == 1)
            FSentFields.Add(CloneField(f));
    ShowFields(Fields);
}

bool TBuilderTraceFrame::SetScreen(const QByteArray &Image)
{
    THostFields fields;
    // An unreadable image leaves the previous screen on display.
    if (!LoadImage(Image, fields))
        return false;
    ShowScreenFields(fields);
    return true;
}

bool TBuilderTraceFrame::JoinScreens(THostFields &Received, THostFields &Sent)
{
    // The shorter list is laid over the longer one, so either side can be the base. With equal
    // counts Sent counts as the shorter and is laid over Received.
    THostFields &shorter = Sent.GetCount() <= Received.GetCount() ? Sent : Received;
    THostFields &longer = &shorter == &Sent ? Received : Sent;
    const std::vector<TQvnField *> fields = shorter.Items();
    // Every position is checked before anything is changed. With 3 sent fields and 40 received
    // ones, a single sent field without a partner returns false, and both lists and FSentFields
    // are still untouched for the fallback in ShowSent.
    for (TQvnField *f : fields)
        if (!longer.FindFieldAtXY(f->GetRow(), f->GetCol()))
            return false;
    FSentFields.FreeFields();
    for (TQvnField *f : fields) {
        // Unmodified fields need no transfer; the longer list keeps its own text and attribute
        // there.
        if (!f->GetModified())
            continue;
        TQvnField *on = longer.FindFieldAtXY(f->GetRow(), f->GetCol());
        on->SetAttr(f->GetAttr());
        on->SetData(f->GetData());
        on->SetTemplate(1); // sent
        FSentFields.Add(CloneField(on));
    }
    // The cursor comes from the list that was laid on top.
    longer.SetCursorPos(shorter.GetCursorPos());
    ShowFields(longer);
    return true;
}

void TBuilderTraceFrame::ShowSent(const TTraceItemData &Data, THostFields &Sent)
{
    THostFields received;
    // The conditions run from left to right, each relying on the one before. When no received
    // image is stored, it cannot be read or the layouts differ, the sent fields are shown alone.
    if (Data.Received.isEmpty() || !LoadImage(Data.Received, received) || !JoinScreens(received, Sent))
        ShowScreenFields(Sent);
}

void TBuilderTraceFrame::FillListViewScreen(THostFields &Fields)
{
    if (!FListViewScreen)
        return;
    FListViewScreen->clear();
    // Each field becomes one row named by its position: row 5, column 12 gives "R5C12". The items
    // belong to the list from their construction.
    for (TQvnField *f : Fields.Items())
        new QTreeWidgetItem(FListViewScreen, {QString::asprintf("R%dC%d", f->GetRow(), f->GetCol()),
                                              QString::fromLatin1(f->GetData())});
}

void TBuilderTraceFrame::ShowData(int Kind, const TTraceItemData *Data)
{
    if (!Data)
        return;
    const TTraceData sent{Kind, Data};
    // Announced before anything is drawn or selected, so subscribers can act while the old state
    // is still shown.
    Notify(TraceViewerBeforeShowData, &sent);
    // Painting is held back while the lists are refilled and the selections move, so the views
    // repaint once at the end.
    const std::vector<QWidget *> views{tv, FListViewEvents, FListViewScreens, FListViewScreen};
    for (QWidget *v : views)
        if (v)
            v->setUpdatesEnabled(false);
    // Other kinds carry no screen to draw; for them the replay stays as it is and only the
    // selection moves.
    if (Kind == ttFieldsReceived || Kind == ttSendingFields) {
        THostFields fields;
        if (LoadImage(Data->Value, fields)) {
            if (Kind == ttSendingFields)
                ShowSent(*Data, fields);
            else
                ShowScreenFields(fields);
            FillListViewScreen(fields);
        }
    }
    SyncNodePositionFromListView(Data);
    for (QWidget *v : views)
        if (v)
            v->setUpdatesEnabled(true);
}

void TBuilderTraceFrame::OnShowData(const std::any &Sender)
{
    // The any_cast matches the exact type, const included, so publishers have to pass a const
    // TTraceData pointer. Anything else is ignored without a message.
    if (const auto *p = std::any_cast<const TTraceData *>(&Sender); p && *p)
        ShowData((*p)->Kind, (*p)->Data);
}

void TBuilderTraceFrame::SyncNodePositionFromListView(const TTraceItemData *Data)
{
    // A view that is not bound or has no row for Data is passed over. The screens list holds
    // received screens only, so for other records it keeps its earlier selection.
    SelectItem(tv, Data);
    SelectItem(FListViewEvents, Data);
    SelectItem(FListViewScreens, Data);
}

// ---------------------------------------------------------------- views

TQvnCustomEmulator *TBuilderTraceFrame::GetMiniScreenGrid() const { return FMiniScreenGrid; }

void TBuilderTraceFrame::SetMiniScreenGrid(TQvnCustomEmulator *Value) { FMiniScreenGrid = Value; }

void TBuilderTraceFrame::SetListViewScreen(QTreeWidget *Value)
{
    // Its rows carry no record pointer, so no click handler is connected here as BindList does for
    // the other lists.
    FListViewScreen = Value;
    if (Value)
        SetColumns(Value, {tr("Field"), tr("Text")});
}

void TBuilderTraceFrame::BindList(QPointer<QTreeWidget> &Slot, QTreeWidget *Value, const QStringList &Headers)
{
    // Without this the old list would go on sending its clicks here, and binding the same list
    // twice would handle each click twice. A null Value just unbinds.
    if (Slot)
        disconnect(Slot, nullptr, this, nullptr);
    Slot = Value;
    if (!Value)
        return;
    SetColumns(Value, Headers);
    connect(Value, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *Item) { Guarded("list click", [&] { ListViewClick(Item); }); });
}

void TBuilderTraceFrame::SetListViewScreens(QTreeWidget *Value)
{
    BindList(FListViewScreens, Value, {tr("Time"), tr("Elapsed")});
    // Fills the new list with the screens already recorded.
    ShowScreens();
}

void TBuilderTraceFrame::SetListViewEvents(QTreeWidget *Value)
{
    // Rows already shown elsewhere are not copied: the list gets the events that arrive after it
    // is bound.
    BindList(FListViewEvents, Value, {tr("Time"), tr("Elapsed"), tr("Event")});
}

void TBuilderTraceFrame::SetStatusBar(QStatusBar *Value)
{
    // The frame removes its own labels from the previous bar. Labels already destroyed together
    // with that bar read as null here, and deleting null does nothing.
    for (const QPointer<QLabel> &panel : FStatusPanels)
        delete panel.data();
    FStatusPanels.clear();
    FStatusBar = Value;
    if (!Value)
        return;
    for (int i = 0; i < 3; ++i) {
        auto *panel = new QLabel(Value);
        Value->addWidget(panel, i == 0 ? 1 : 0);
        FStatusPanels.emplace_back(panel);
    }
    // Writes the starting text into the new panels. It also resets FSessionSelected, so changing
    // the status bar drops a selected connection.
    ConnectionEnded();
}

void TBuilderTraceFrame::ListViewClick(QTreeWidgetItem *Item)
{
    if (const TTraceItemData *data = DataOf(Item)) {
        const TTraceData sent{data->Kind, data};
        Notify(TraceViewerShowData, &sent);
    }
}

void TBuilderTraceFrame::tvClick(QTreeWidgetItem *Item)
{
    if (const TTraceItemData *data = DataOf(Item)) {
        const TTraceData sent{data->Kind, data};
        Notify(TraceViewerShowData, &sent);
        // This second event carries the record itself and not a TTraceData, so its subscribers
        // must cast to a different type.
        Notify(TraceViewerItemClicked, data);
    }
}

void TBuilderTraceFrame::tvDblClick(QTreeWidgetItem *Item)
{
    if (const TTraceItemData *data = DataOf(Item)) {
        const TTraceData sent{data->Kind, data};
        // Only announced; the frame does not subscribe to this event itself.
        Notify(TraceViewerItemDblClick, &sent);
    }
}

void TBuilderTraceFrame::OnShowMeFromEmulator(const std::any &)
{
    if (FStatusBar)
        FStatusBar->hide();
    // Shown before being raised and activated, as a hidden window cannot take the focus.
    window()->show();
    window()->raise();
    window()->activateWindow();
}

// ---------------------------------------------------------------- remote connections

void TBuilderTraceFrame::LoadConnections()
{
    // Clearing deletes the menu's own actions, and with them the connections made on the last
    // opening.
    pmConnections->clear();
    TStringList names;
    FQvnProfiles->Enum(QString::fromLatin1(kConnections), names, QString(), false, false, false);
    for (int i = 0; i < names.Count(); ++i) {
        const QString name = names[i];
        // The name is captured by value because the handler runs long after the loop has ended.
        connect(pmConnections->addAction(name), &QAction::triggered, this,
                [this, name] { Guarded("connection", [&] { pmConnCsRemoteClick(name); }); });
    }
}

void TBuilderTraceFrame::pmConnCsRemoteClick(const QString &Name)
{
    // A profile that cannot be read leaves the selection flag as it was.
    if (ReadProfile(Name))
        FSessionSelected = true;
}

bool TBuilderTraceFrame::ReadProfile(const QString &Name)
{
    try {
        TMemoryStream ms;
        FQvnProfiles->Read(QString::fromLatin1(kConnections), Name, ms);
        // Read has filled the stream, so it must be rewound before its values can be taken out.
        ms.SetPosition(0);
        ValueReader r(ms);
        const QString address = r.ReadString();
        const int port = r.ReadInteger();
        // Assigned only after both values have been read, so a damaged profile leaves the earlier
        // name, address and port together.
        FConnName = Name;
        FAddress = address;
        FPort = port;
        return true;
    } catch (const Exception &e) {
        MsgLog(4, QStringLiteral("Trace viewer: connection \"%1\" not read: %2").arg(Name, e.Message()));
        return false;
    }
}

void TBuilderTraceFrame::ConnectionEnded()
{
    FSessionSelected = false;
    actOpenTraceConnection->setEnabled(true);
    actOpenTraceFile->setEnabled(true);
    actOpenTraceConnection->setText(tr("Co&nnect"));
    // Only the first panel gets a text; the others are emptied. Panels destroyed along with their
    // bar are skipped.
    for (std::size_t i = 0; i < FStatusPanels.size(); ++i)
        if (FStatusPanels[i])
            FStatusPanels[i]->setText(i == 0 ? tr("No connected") : QString());
}

// ---------------------------------------------------------------- files and placement

void TBuilderTraceFrame::actOpenTraceFileExecute()
{
    const QString section = QString::fromLatin1(kDefaultDir);
    QString dir;
    // Guarded on its own, so a failure to read the last folder only means that the dialog opens
    // with an empty one.
    Guarded("default folder", [&] { dir = FQvnProfiles->GetCurrent(section); });
    const QString name = AskOpenFile(dir);
    if (name.isEmpty())
        return;
    // The folder is remembered before the file is loaded, so it is kept even when the file turns
    // out to be damaged.
    Guarded("default folder", [&] {
        FQvnProfiles->SetCurrent(section, QFileInfo(name).absolutePath(), QString(), QString());
    });
    QString error;
    if (!LoadTraceFile(name, &error))
        ShowMessage(error);
}

void TBuilderTraceFrame::actSaveExecute()
{
    if (!FTmpFileStream)
        return;
    const QString name = AskSaveFile();
    QString error;
    if (!name.isEmpty() && !SaveTraceFile(name, &error))
        ShowMessage(error);
}

void TBuilderTraceFrame::WriteToWriter(ValueWriter &Writer)
{
    const QRect r = window()->geometry();
    Writer.WriteInteger(kPlacementVersion);
    Writer.WriteInteger(r.left());
    Writer.WriteInteger(r.top());
    // Right and bottom are stored as exclusive edges, because QRect::right() is one less than left
    // plus width. Left 100 and width 800 store 900, and reading gives 900 - 100 = 800 again.
    Writer.WriteInteger(r.left() + r.width());
    Writer.WriteInteger(r.top() + r.height());
    // A filler that ReadFromReader reads and drops; both methods must keep the same order and
    // number of values.
    Writer.WriteInteger(0);
    Writer.WriteInteger(FObjInsPos.x());
    Writer.WriteInteger(FObjInsPos.y());
}

void TBuilderTraceFrame::ReadFromReader(ValueReader &Reader)
{
    if (Reader.ReadInteger() != kPlacementVersion)
        return;
    const int left = Reader.ReadInteger(), top = Reader.ReadInteger();
    const int right = Reader.ReadInteger(), bottom = Reader.ReadInteger();
    Reader.ReadInteger();
    // All values are read before any member is set, so data that ends too early changes nothing.
    const int x = Reader.ReadInteger(), y = Reader.ReadInteger();
    // An empty or inverted rectangle is dropped, which leaves FFormRect as it was.
    if (right > left && bottom > top)
        FFormRect = QRect(left, top, right - left, bottom - top);
    FObjInsPos = QPoint(x, y);
}

namespace {
// QSettings cannot be copied; returning it like this works because the object is built directly in
// the caller.
QSettings PlacementSettings() { return QSettings(QStringLiteral("Orvandel Software"), QStringLiteral("Quolvane")); }
const char *const kFormData = "Trace Viewer/FormData";
} // namespace

void TBuilderTraceFrame::SaveDefaults()
{
    // The geometry is taken from the window that holds the frame, so this has to run while that
    // window still exists, as it does in the close handler.
    TMemoryStream ms;
    ValueWriter w(ms);
    WriteToWriter(w);
    PlacementSettings().setValue(QLatin1String(kFormData), ms.Data());
}

void TBuilderTraceFrame::LoadDefaults()
{
    const QVariant stored = PlacementSettings().value(QLatin1String(kFormData));
    // Nothing has been stored before the first save, so a missing value is normal and is not
    // logged.
    if (!stored.isValid())
        return;
    try {
        TMemoryStream ms(stored.toByteArray());
        ValueReader r(ms);
        ReadFromReader(r);
    } catch (const Exception &e) {
        MsgLog(4, QStringLiteral("Trace viewer: window placement not read: %1").arg(e.Message()));
    }
}

} // namespace qvn
