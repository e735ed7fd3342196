#pragma once
// The terminal emulator control as the session layer sees it. The control
// lives in a higher folder (screen/) and derives from this class; a clicked
// hotspot field sends its action through the object that reported the click:
// an emulator, or a session (IHotspotKeyTarget). The control reports clicks
// through ExecuteHotspotAction, declared here so that it needs no more of the
// hotspots.

#include <QByteArray>

class QObject;

namespace qvn {

class TQvnHotSpotField;

class IQvnEmulator {
public:
    virtual ~IQvnEmulator() = default;
    // Plays a key string (text runs, key names in braces such as "{ENTER}",
    // "@" mnemonics) into the emulator and its bound session as if the user had
    // typed it, attention keys included. The text is in the session's ANSI code page.
    virtual void SendKeys(const QByteArray &Keys) = 0;
};

// A session as a clicked hotspot sees it: it plays the action's key string.
class IHotspotKeyTarget {
public:
    virtual ~IHotspotKeyTarget() = default;
    virtual void SendKeys(const QByteArray &Keys) = 0;
};

// A click on a hotspot field: runs its hotspot's ExecuteAction while that
// hotspot still exists, else does nothing (uQvnHotspot.cpp).
void ExecuteHotspotAction(QObject *Sender, TQvnHotSpotField *Field);

} // namespace qvn
