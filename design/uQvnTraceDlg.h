#pragma once
// TfrmTrace, the "Trace Viewer" window a session trace opens (TQvnTrace::ShowTrace):
// the trace viewer frame on the page "Events Tree" and, beside it, the emulator
// control that replays the selected screen. Closing the window hides the trace's
// viewer, which frees the window afterwards (never inside its own close handler).

#include <QPointer>
#include <QWidget>

#include <memory>

class QSplitter;
class QTabWidget;

namespace qvn {

class ITraceViewer;
class TBuilderTraceFrame;
class TQvnEmulator;
class TQvnTrace;

class TfrmTrace : public QWidget {
    Q_OBJECT
public:
    explicit TfrmTrace(TQvnTrace *Trace = nullptr, QWidget *Parent = nullptr);
    ~TfrmTrace() override;

    TQvnTrace *GetQvnTrace() const;

    QTabWidget *PageControl = nullptr;
    QSplitter *Splitter = nullptr;
    TBuilderTraceFrame *Frame = nullptr;
    TQvnEmulator *QvnEmulator1 = nullptr;

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    QPointer<TQvnTrace> FQvnTrace;
};

// The viewer TQvnTrace holds: a new window showing the trace's records.
std::unique_ptr<ITraceViewer> NewTraceViewer(TQvnTrace *Trace);

} // namespace qvn
