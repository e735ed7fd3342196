#pragma once
// The connection settings dialog that a Telnet session opens (ShowEditor). The
// engine only declares it: the dialog unit registers a factory; without one
// ShowEditor does nothing.

#include <cstdint>
#include <functional>
#include <memory>

namespace qvn {

class TQvnTelnet;

class TQvnConnDlg {
public:
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    virtual ~TQvnConnDlg() = default;
    // Loads the controls from the session and remembers it.
    virtual void SetTelnet(TQvnTelnet *telnet) = 0;
    // Modal when HandleParent is 0 (returns when closed); otherwise shown
    // embedded in that window and returns at once.
    virtual void Edit() = 0;
    virtual int GetModalResult() const = 0;
    virtual void SetModalResult(int result) = 0;
    virtual void Close() = 0;

    // 0: modal; any other value: the window to embed the dialog in.
    std::uintptr_t HandleParent = 0;
};

using TQvnConnDlgFactory = std::function<std::unique_ptr<TQvnConnDlg>(TQvnTelnet *owner)>;
// Installs (or with an empty factory removes) the dialog implementation.
void RegisterConnDlg(TQvnConnDlgFactory factory);
// A new dialog for owner, or none when no implementation is registered.
std::unique_ptr<TQvnConnDlg> NewConnDlg(TQvnTelnet *owner);

} // namespace qvn
