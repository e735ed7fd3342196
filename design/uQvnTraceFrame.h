#pragma once
// TBuilderTraceFrame: the trace viewer. It takes the records a session's trace
// (TQvnTrace) publishes on the process-wide event manager, or the records of a
// saved ".hst" file, and shows them as a tree of page, method and connection
// brackets with their events and settings, a list of events with times, a list
// of the host screens, and a replay of a selected screen in an emulator control.
// Every record it shows is kept in a temporary trace file that can be saved.
//
// The lists, the status bar and the replay control belong to the host form;
// each may be missing. Everything runs on the main thread: the record feed is
// subscribed synchronized.

#include "session/uQvnBasFld.h"
#include "session/uQvnEvMgr.h"
#include "session/uQvnTraceFile.h"

#include <QByteArray>
#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStatusBar>
#include <QString>
#include <QTreeWidget>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTemporaryFile;
class QToolButton;
class QTreeWidgetItem;

namespace qvn {

class TQvnCustomEmulator;
class TQvnProfiles;
class ValueReader;
class ValueWriter;

// Event ids of the viewers on the event manager (besides QvnTraceEventId).
inline constexpr std::uint32_t TraceViewerShowData = 0x1000;        // Sender: const TTraceData *
inline constexpr std::uint32_t TraceViewerItemDblClick = 0x2011;    // Sender: const TTraceData *
inline constexpr std::uint32_t TraceViewerShowFromEmulator = 0x2013;
inline constexpr std::uint32_t TraceViewerBeforeShowData = 0x2015;  // Sender: const TTraceData *
inline constexpr std::uint32_t TraceViewerShowScreens = 0x2021;
inline constexpr std::uint32_t TraceViewerItemClicked = 0x2024;     // Sender: const TTraceItemData *
inline constexpr std::uint32_t TraceViewerCleanUp = 0x999;

// What a tree item, an event row and a screen row stand for: one record.
struct TTraceItemData {
    int Kind = ttInfo;
    QString Text;        // as the tree shows it
    QByteArray Value;    // the record's text, or its screen image
    QByteArray Received; // ttSendingFields: the screen image the fields were sent on
    QString TimeText;    // "hh:mm:ss,zzz ms."
    QString ElapsedText; // since the record before, "%3d ms."
};

// Sent with a viewer selection.
struct TTraceData {
    int Kind = ttInfo;
    const TTraceItemData *Data = nullptr;
};

// An open bracket.
struct TTraceNode {
    TTracekind FKind = ttStartPage;
    QString FText;
    QTreeWidgetItem *FNode = nullptr;
};

// The texts of an event row: the record time to the millisecond and the time
// since the previous record (0 when there is none).
std::pair<QString, QString> TraceTimeTexts(TTimeStamp Time, TTimeStamp Previous);
// The new text of a bracket closed by an end text: when the end text up to its
// first comma is the start of the bracket text (ignoring case), the bracket text
// followed by the end text from that comma on; otherwise the end text.
QString TraceEndText(const QString &BracketText, const QString &EndText);

class TBuilderTraceFrame : public QFrame {
    Q_OBJECT
public:
    explicit TBuilderTraceFrame(QWidget *Parent = nullptr);
    ~TBuilderTraceFrame() override;

    // ------------------------------------------------ records
    // One record as the trace writes it; false (and the log) when it cannot be read.
    bool Process(const QByteArray &Record);
    // Event-manager feed: a record in a memory stream, or nothing for a new connection.
    void ProcessStream(const std::any &Sender);
    // Reads a trace file record by record through Process, after clearing the
    // trace. A record length beyond what the file still holds (or beyond the
    // record cap) stops the reading; Error then says where.
    bool LoadTraceFile(const QString &FileName, QString *Error = nullptr);
    // Copies every record shown so far to FileName; false when there is none
    // or the copy fails (Error says why).
    bool SaveTraceFile(const QString &FileName, QString *Error = nullptr);
    void ClearTrace();
    // ClearTrace, and the replay and screen list cleared too.
    void CleanUp();

    // ------------------------------------------------ brackets
    void Push(TTracekind Kind, const QString &Text, const TTraceItemData *Data);
    void Pop(TTracekind Kind, const QString &Text, bool Change);
    void PopAll();
    const TTraceNode *PeekNode() const { return FStack.empty() ? nullptr : &FStack.back(); }
    const std::vector<TTraceNode> &Stack() const { return FStack; }

    // ------------------------------------------------ screens
    // Replays a screen image in the replay control; false when it cannot be read.
    bool SetScreen(const QByteArray &Image);
    // Shows the received screen with the sent fields put on it: false (nothing
    // shown) when a field of the shorter list has no field at the same place in
    // the other.
    bool JoinScreens(THostFields &Received, THostFields &Sent);
    // The fields of the replayed screen marked as sent.
    THostFields &SentFields() { return FSentFields; }
    void ShowScreens();
    const std::vector<const TTraceItemData *> &Screens() const { return FScreens; }
    void FillListViewScreen(THostFields &Fields);
    // A record selected in any view: its screen replayed, the views synchronised.
    void ShowData(int Kind, const TTraceItemData *Data);

    // ------------------------------------------------ views
    QTreeWidget *Tree() const { return tv; }
    TQvnCustomEmulator *GetMiniScreenGrid() const;
    void SetMiniScreenGrid(TQvnCustomEmulator *Value);
    QTreeWidget *GetListViewScreen() const { return FListViewScreen; }
    void SetListViewScreen(QTreeWidget *Value);
    QTreeWidget *GetListViewScreens() const { return FListViewScreens; }
    void SetListViewScreens(QTreeWidget *Value);
    QTreeWidget *GetListViewEvents() const { return FListViewEvents; }
    void SetListViewEvents(QTreeWidget *Value);
    QStatusBar *GetStatusBar() const { return FStatusBar; }
    // Three panels are added to the bar.
    void SetStatusBar(QStatusBar *Value);
    // A row of the screen or event list was clicked.
    void ListViewClick(QTreeWidgetItem *Item);
    void tvClick(QTreeWidgetItem *Item);
    void tvDblClick(QTreeWidgetItem *Item);

    // ------------------------------------------------ remote connections
    void LoadConnections();
    // Address and port of a stored connection; false when it cannot be read.
    bool ReadProfile(const QString &Name);
    void ConnectionEnded();
    QString GetConnName() const { return FConnName; }
    QString GetAddress() const { return FAddress; }
    int GetPort() const { return FPort; }
    bool GetSessionSelected() const { return FSessionSelected; }

    // ------------------------------------------------ window placement
    void WriteToWriter(ValueWriter &Writer);
    // Nothing changes unless the whole record reads.
    void ReadFromReader(ValueReader &Reader);
    void SaveDefaults();
    void LoadDefaults();
    // The window rectangle read by LoadDefaults (empty when none).
    QRect GetFormRect() const { return FFormRect; }

    // ------------------------------------------------ events for an embedding application
    // Answers whether a received screen (its image) is listed.
    std::function<bool(TBuilderTraceFrame *Sender, const QByteArray &Image)> OnMatchScreen;
    std::function<void(TBuilderTraceFrame *Sender, const QByteArray &Image)> OnNewScreen;

    // ------------------------------------------------ questions (replaceable, as tests answer them)
    std::function<void(const QString &Text)> ShowMessage;
    std::function<QString(const QString &Dir)> AskOpenFile;
    std::function<QString()> AskSaveFile;

    QAction *actOpenTraceConnection = nullptr;
    QAction *actOpenTraceFile = nullptr;
    QAction *actSave = nullptr;
    QAction *actScreenSettings = nullptr;
    QAction *actClear = nullptr;
    QAction *actExit = nullptr;
    QToolButton *tbConnect = nullptr;
    QToolButton *tbOpenFile = nullptr;
    QToolButton *tbSaveFile = nullptr;
    QToolButton *tbDelete = nullptr;
    QMenu *pmConnections = nullptr;

    void actOpenTraceFileExecute();
    void actSaveExecute();

private:
    QTreeWidgetItem *ShowItem(TTracekind Kind, const QString &Text, const TTraceItemData *Data,
                              QTreeWidgetItem *Parent = nullptr);
    void ChangeItem(QTreeWidgetItem *Item, const QString &Text);
    void AddScreen(const TTraceItemData *Data);
    // A new record's data, owned by the frame until ClearTrace.
    TTraceItemData *NewData(int Kind, const QString &Text, const QByteArray &Value);
    void AddTrace(const QByteArray &Record);
    // Shows a field list in the replay control as it is.
    void ShowFields(THostFields &Fields);
    // Shows a replayed screen, its sent fields outlined.
    void ShowScreenFields(THostFields &Fields);
    // The sent fields on the screen they were sent from, when they line up with it.
    void ShowSent(const TTraceItemData &Data, THostFields &Sent);
    void SyncNodePositionFromListView(const TTraceItemData *Data);
    // Makes View the list of Slot: its columns, and its clicks selecting records.
    void BindList(QPointer<QTreeWidget> &Slot, QTreeWidget *View, const QStringList &Headers);
    void Subscribe(std::uint32_t EventId, void (TBuilderTraceFrame::*Handler)(const std::any &));
    void OnShowData(const std::any &Sender);
    void OnShowScreens(const std::any &Sender);
    void OnShowMeFromEmulator(const std::any &Sender);
    void OnCleanUp(const std::any &Sender);
    void Notify(std::uint32_t EventId, const std::any &Sender);
    // Runs Work; what it throws ends there, in the log.
    void Guarded(const char *Where, const std::function<void()> &Work);
    void pmConnCsRemoteClick(const QString &Name);

    QTreeWidget *tv = nullptr;
    std::unique_ptr<TQvnProfiles> FQvnProfiles;
    std::shared_ptr<TQvnEvMgr> FEvMgr;
    std::vector<TTraceNode> FStack;
    std::vector<std::unique_ptr<TTraceItemData>> FItemData;
    std::vector<const TTraceItemData *> FScreens;
    std::unique_ptr<QTemporaryFile> FTmpFileStream;
    QByteArray FLastRcvdMs;
    TTimeStamp FTimeStamp, FTimeStampPrev;
    THostFields FSentFields;
    bool FSessionSelected = false;
    QString FConnName, FAddress;
    int FPort = 0;
    QPoint FObjInsPos;
    QRect FFormRect;
    QPointer<QStatusBar> FStatusBar;
    std::vector<QPointer<QLabel>> FStatusPanels;
    QPointer<QTreeWidget> FListViewScreens, FListViewScreen, FListViewEvents;
    QPointer<TQvnCustomEmulator> FMiniScreenGrid;
};

} // namespace qvn
