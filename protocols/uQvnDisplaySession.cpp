#include "protocols/uQvnDisplaySession.h"

#include "foundation/uQvnSessionCollection.h"
#include "session/uQvnComApi.h"
#include "session/uQvnStream.h"

#include <algorithm>

namespace qvn {

void TSessionShortName::Take(const void *Owner, const QByteArray &Host, int Port, TQvnUniqueType Type)
{
    Release(Owner);
    if (Type == utNone)
        return;
    std::lock_guard<std::mutex> guard(FLock);
    TQvnSessionItem *item = GlobalSessionCollection()->Find(QString::fromLatin1(Host), Port, true);
    if (item == nullptr)
        return;
    item->SetUniqueType(Type);
    QString name;
    item->Acquire(Owner, name);
    FItem = item;
    FName = name.toLatin1();
}

void TSessionShortName::Release(const void *Owner)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (FItem != nullptr)
        FItem->Release(Owner);
    FItem = nullptr;
    FName.clear();
}

QByteArray TSessionShortName::Get() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FName;
}

void RouteStreamLogs(TQvnComApi &Session, TQvnStream &Stream)
{
    Stream.OnLogMessage = [&Session](int Level, const QString &Text) { Session.MsgLog(Level, Text); };
    Stream.OnLogDump = [&Session](int Level, const QString &Caption, const std::uint8_t *Bytes, int Count,
                                  THECharLang Lang) {
        const int n = Bytes != nullptr ? std::max(0, Count) : 0;
        Session.DumpLog(Level, Caption, QByteArray(reinterpret_cast<const char *>(Bytes), n), n, Lang);
    };
}

} // namespace qvn
