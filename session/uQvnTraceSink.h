#pragma once
// What a session and its waits record on the trace attached to them. The trace
// component implements it; the session and TQvnSync hold it through this class
// only and forget it when the component goes.

#include "runtime/Component.h"
#include "session/uQvnTraceFile.h"

#include <QByteArray>
#include <QVariant>

namespace qvn {

class TTraceSink : public TComponent {
    Q_OBJECT
public:
    using TComponent::TComponent;
    // Those holding the sink are told while it is still whole.
    ~TTraceSink() override
    {
        Destroying();
        NotifyRemoval();
    }

    // A text record.
    virtual void Trace(TTracekind Kind, const QByteArray &Text) = 0;
    // Text followed by "," and the value's text.
    virtual void Trace(TTracekind Kind, const QByteArray &Text, const QVariant &Value) = 0;
};

} // namespace qvn
