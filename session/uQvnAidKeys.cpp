#include "session/uQvnAidKeys.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

struct AidName {
    TQvnAidKey Key;
    const char *Name;
};

constexpr AidName kAidNames[] = {
    {akEnter, "ENTER"}, {akClear, "CLEAR"}, {akATTN, "ATTN"},   {akSysReq, "SYSREQ"}, {akPF1, "PF1"},
    {akPF2, "PF2"},     {akPF3, "PF3"},     {akPF4, "PF4"},     {akPF5, "PF5"},       {akPF6, "PF6"},
    {akPF7, "PF7"},     {akPF8, "PF8"},     {akPF9, "PF9"},     {akPF10, "PF10"},     {akPF11, "PF11"},
    {akPF12, "PF12"},   {akPF13, "PF13"},   {akPF14, "PF14"},   {akPF15, "PF15"},     {akPF16, "PF16"},
    {akPF17, "PF17"},   {akPF18, "PF18"},   {akPF19, "PF19"},   {akPF20, "PF20"},     {akPF21, "PF21"},
    {akPF22, "PF22"},   {akPF23, "PF23"},   {akPF24, "PF24"},   {akPA1, "PA1"},       {akPA2, "PA2"},
    {akPA3, "PA3"},     {akPgUp, "PGUP"},   {akPgDown, "PGDOWN"}, {akPrint, "PRINT"}, {akHelp, "HELP"},
};

} // namespace

QByteArray AidKeyText(TQvnAidKey Key)
{
    for (const auto &a : kAidNames) {
        if (a.Key == Key)
            return QByteArray(a.Name);
    }
    return {};
}

TQvnAidKey AidKeyOfText(const QByteArray &Name)
{
    QByteArray upper = UpperCase(Name);
    // "PF01".."PF09" and "PA01".."PA03" name the same keys as "PF1" and "PA1".
    if (upper.size() == 4 && (upper.startsWith("PF0") || upper.startsWith("PA0")) && upper[3] >= '1' && upper[3] <= '9')
        upper.remove(2, 1);
    for (const auto &a : kAidNames) {
        if (upper == a.Name)
            return a.Key;
    }
    return akNoOp;
}

} // namespace qvn
