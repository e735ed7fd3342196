#pragma once
// TfrmRun: the small progress window shown while a transfer runs: a message,
// a progress bar (a busy bar when the size is unknown) and an Abort button.
// While bound it owns the component's four progress events.

#include "transfer/uQvnIndFile.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qvn {

class TfrmRun : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRun(QWidget *Parent = nullptr);
    ~TfrmRun() override;

    // Binds a component (nullptr: none), taking over its progress events.
    void SetQvnIndFile(TQvnIndFile *Component);

    QLabel *lblMsg;
    QProgressBar *pbProgress;
    QPushButton *bAbort;

    void FtRunning(QObject *Sender);
    void FtUpdateLength(QObject *Sender);
    void FtComplete(QObject *Sender);
    void FtAborting(QObject *Sender);
    void bAbortClick();

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void SetMessage(const QString &Text);
    bool FAbortClicked = false;
    TQvnIndFile *FQvnIndFile = nullptr;
};

} // namespace qvn
