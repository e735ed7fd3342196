#pragma once
// docs/KEYBOARD.md, the keyboard hook: a session on the demo host, the widget that
// shows it and a keyboard file "my.kbd"; afterwards the hook is active on the widget.
// Declarations only: the example has its own includes.
class QWidget;
namespace qvn {
class TQvnComApi;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvnComApi &session, QWidget *screenWidget
#define QVN_DOC_CHECK (hook.GetActive() && hook.GetControl() == screenWidget)
bool Example(QVN_DOC_AROUND);
} // namespace docs
} // namespace qvn
