#pragma once
// A window of the examples: an emulator with its status bar under it, both
// bound to one session while the window lives; the keys go through a keyboard
// hook with the built-in keyboard of the session's kind.

#include "screen/uQvnAidHook.h"
#include "screen/uQvnEmulator.h"
#include "screen/uQvnStatusBar.h"

#include <QVBoxLayout>
#include <QWidget>

namespace qvn::demo {

class EmulatorWindow : public QWidget {
public:
    explicit EmulatorWindow(TQvnComApi &Session)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(Emu, 1);
        layout->addWidget(Bar);
        Emu->SetQvnAidHook(&Hook);
        Emu->SetQvnCom(&Session);
        Emu->SetKbdActive(true);
        Bar->SetQvnCom(&Session);
        Bar->SetQvnEmulator(Emu);
        resize(80 * 10, 24 * 20 + 30);
    }
    ~EmulatorWindow() override
    {
        Emu->SetQvnAidHook(nullptr);
        Emu->SetQvnCom(nullptr);
        Bar->SetQvnCom(nullptr);
    }

    TQvnAidHook Hook;
    TQvnEmulator *const Emu = new TQvnEmulator;
    TQvnStatusBar *const Bar = new TQvnStatusBar;
};

} // namespace qvn::demo
