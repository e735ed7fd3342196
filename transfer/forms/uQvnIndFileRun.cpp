/*
 * Shows one transfer's progress in a small window with an abort button. SetQvnIndFile hooks the
 * form to the component's events, which then drive the bar and the message until completion
 * accepts the dialog or an abort rejects it. The button itself only asks the component to stop;
 * the window closes when the aborting event arrives.
 */
#include "transfer/forms/uQvnIndFileRun.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvn {

TfrmRun::TfrmRun(QWidget *Parent) : QDialog(Parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint)
{
    setWindowTitle(QStringLiteral(" "));
    auto *layout = new QVBoxLayout(this);
    lblMsg = new QLabel(this);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    QFont bold = lblMsg->font();
    bold.setBold(true);
    lblMsg->setFont(bold);
    lblMsg->setAlignment(Qt::AlignCenter);
    lblMsg->setWordWrap(true);
    pbProgress = new QProgressBar(this);
    pbProgress->setObjectName(QStringLiteral("pbProgress"));
    bAbort = new QPushButton(QStringLiteral("&Abort"), this);
    bAbort->setObjectName(QStringLiteral("bAbort"));
    layout->addWidget(lblMsg);
    layout->addWidget(pbProgress);
    layout->addWidget(bAbort, 0, Qt::AlignCenter);
    resize(296, 71);
    connect(bAbort, &QPushButton::clicked, this, &TfrmRun::bAbortClick);
}

TfrmRun::~TfrmRun() { SetQvnIndFile(nullptr); }

// Binding to null just unhooks, as the destructor does: the handlers capture this form, so they
// must be cleared before it goes away. Each event has one handler, so binding replaces whatever
// was set before.
void TfrmRun::SetQvnIndFile(TQvnIndFile *Component)
{
    if (Component == FQvnIndFile)
        return;
    if (FQvnIndFile != nullptr) {
        FQvnIndFile->OnUpdateLength = nullptr;
        FQvnIndFile->OnRunning = nullptr;
        FQvnIndFile->OnComplete = nullptr;
        FQvnIndFile->OnAborting = nullptr;
    }
    FQvnIndFile = Component;
    if (Component != nullptr) {
        Component->OnUpdateLength = [this](QObject *Sender) { FtUpdateLength(Sender); };
        Component->OnRunning = [this](QObject *Sender) { FtRunning(Sender); };
        Component->OnComplete = [this](QObject *Sender) { FtComplete(Sender); };
        Component->OnAborting = [this](QObject *Sender) { FtAborting(Sender); };
    }
}

void TfrmRun::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // A range of 0 to 0 turns the bar into a busy indicator until a total size is known.
    pbProgress->setRange(0, 0);
    SetMessage(QStringLiteral("Starting file transfer..."));
}

void TfrmRun::SetMessage(const QString &Text)
{
    lblMsg->setText(Text);
    // Draws the text at once, without waiting for control to return to the event loop.
    lblMsg->repaint();
}

void TfrmRun::FtRunning(QObject *Sender) { FtUpdateLength(Sender); }

void TfrmRun::FtUpdateLength(QObject *)
{
    if (FQvnIndFile == nullptr)
        return;
    const qint64 bytes = FQvnIndFile->GetBytes();
    const qint64 total = FQvnIndFile->GetTotalBytes();
    if (total > 0) {
        pbProgress->setRange(0, 1000);
        // Thousandths of the total: 512 of 2048 bytes gives 250. The scaling keeps the value
        // within an int for large files, and the cap covers a byte count above the total.
        pbProgress->setValue(int(std::min<qint64>(1000, bytes * 1000 / total)));
    } else {
        pbProgress->setRange(0, 0);
    }
    SetMessage((FQvnIndFile->GetDirection() == ftReceive ? QStringLiteral("File transfer started: %1 bytes received.")
                                                          : QStringLiteral("File transfer started: %1 bytes sent."))
                   .arg(bytes));
}

void TfrmRun::FtComplete(QObject *)
{
    pbProgress->setRange(0, 1000);
    pbProgress->setValue(1000);
    SetMessage(QStringLiteral("File Transfer Complete."));
    accept();
}

void TfrmRun::FtAborting(QObject *)
{
    SetMessage(QStringLiteral("File transfer aborted. %1.").arg(FQvnIndFile ? FQvnIndFile->GetAbortString() : QString()));
    reject();
}

void TfrmRun::bAbortClick()
{
    if (FAbortClicked)
        return;
    // Set before Abort is called, so a click handled during that call does not ask again.
    FAbortClicked = true;
    bAbort->setEnabled(false);
    if (FQvnIndFile != nullptr)
        FQvnIndFile->Abort();
    SetMessage(QStringLiteral("Aborting file transfer ..."));
}

} // namespace qvn
