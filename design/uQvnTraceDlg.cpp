#include "design/uQvnTraceDlg.h"

#include "design/uQvnTraceFrame.h"
#include "foundation/uQvnIntfLogg.h"
#include "screen/uQvnEmulator.h"
#include "session/uQvnTrace.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTabWidget>

namespace qvn {

namespace {

// The trace's handle on its window. Dropping it frees the window later, so that
// a trace hiding its viewer from the window's close handler never deletes the
// window under that handler.
class TTraceViewerWindow : public ITraceViewer {
public:
    explicit TTraceViewerWindow(TQvnTrace *Trace) : FForm(new TfrmTrace(Trace)) {}
    ~TTraceViewerWindow() override
    {
        if (FForm) {
            FForm->hide();
            FForm->deleteLater();
        }
    }
    void ShowViewer() override
    {
        if (!FForm)
            return;
        FForm->show();
        FForm->raise();
    }
    bool IsViewerVisible() const override { return FForm && FForm->isVisible(); }

private:
    QPointer<TfrmTrace> FForm;
};

} // namespace

TfrmTrace::TfrmTrace(TQvnTrace *Trace, QWidget *Parent) : QWidget(Parent, Qt::Tool), FQvnTrace(Trace)
{
    setWindowTitle(tr("Trace Viewer"));
    auto *layout = new QHBoxLayout(this);
    Splitter = new QSplitter(this);
    layout->addWidget(Splitter);
    PageControl = new QTabWidget(Splitter);
    Frame = new TBuilderTraceFrame(PageControl);
    PageControl->addTab(Frame, tr("Events Tree"));
    QvnEmulator1 = new TQvnEmulator(Splitter);
    QvnEmulator1->SetSubKey(QStringLiteral("QvnEmulator"));
    QvnEmulator1->SetScreenStyle(spStandard); // the Quolvane face
    Splitter->addWidget(PageControl);
    Splitter->addWidget(QvnEmulator1);
    Frame->SetMiniScreenGrid(QvnEmulator1);
    // The replay starts with room for a whole 24x80 screen and takes any width
    // the window gains; the tree keeps its own.
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    const QSize screen = QvnEmulator1->sizeHint();
    const int tree = PageControl->sizeHint().width();
    Splitter->setSizes({tree, screen.width()});
    const QMargins m = layout->contentsMargins();
    resize(tree + Splitter->handleWidth() + screen.width() + m.left() + m.right(),
           std::max(500, screen.height() + m.top() + m.bottom()));
    if (const QRect placed = Frame->GetFormRect(); !placed.isEmpty())
        setGeometry(placed);
}

TfrmTrace::~TfrmTrace() = default;

TQvnTrace *TfrmTrace::GetQvnTrace() const { return FQvnTrace; }

void TfrmTrace::closeEvent(QCloseEvent *Event)
{
    Frame->SaveDefaults();
    Event->accept();
    if (FQvnTrace) {
        try {
            FQvnTrace->HideTrace();
        } catch (const std::exception &e) {
            MsgLog(1, QStringLiteral("Trace viewer: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    }
}

std::unique_ptr<ITraceViewer> NewTraceViewer(TQvnTrace *Trace) { return std::make_unique<TTraceViewerWindow>(Trace); }

} // namespace qvn
