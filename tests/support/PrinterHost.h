#pragma once
// The host's side of a TN3270E printer session for ScriptedHost, tolerant of the
// client's own choices (device name, function list, answers to BIND), so that the
// same script serves our printer session and a real printer client: it asks for
// the device type, connects the device to an LU, agrees on the functions both
// sides have, then sends each job (BIND-IMAGE when that function is agreed,
// SCS-DATA records asking for a response, PRINT-EOJ, UNBIND) and closes.

#include "support/ScriptedHost.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

namespace qvn::test {

struct PrinterScript {
    // Each job is a list of SCS-DATA record payloads.
    QList<QList<QByteArray>> Jobs;
    // The host's TN3270E functions (codes).
    QByteArray Functions = QByteArray("\x00\x02\x03", 3);
    QByteArray LuName = "PRTLU01";
    // Response flag of the SCS-DATA records (2: always).
    char ResponseFlag = 2;
    // Whether each job ends with PRINT-EOJ (else only UNBIND ends it).
    bool EndOfJob = true;
    // Response flag of PRINT-EOJ.
    char EndOfJobFlag = 0;
    // A job made as it is sent, after Jobs: this record's payload Repeats times.
    QByteArray RepeatedRecord;
    qint64 Repeats = 0;
    // Pause after the last job before the host closes.
    int LingerMs = 500;
    // How long the host reads the client's answers after each record it sends.
    int PaceMs = 100;
};

// What the host saw; filled by the script.
struct PrinterLog {
    mutable std::mutex Lock;
    QByteArray DeviceRequest; // payload of the client's DEVICE-TYPE REQUEST
    QByteArray Agreed;        // function codes of FUNCTIONS IS
    QList<QByteArray> Records; // every record the client sent (TN3270E header included)
    QString Error;             // why the script stopped early
    int PositiveResponses() const;
};

// Adds the printer host's script to host.
void PrinterHostScript(ScriptedHost &host, const PrinterScript &script, const std::shared_ptr<PrinterLog> &log);

} // namespace qvn::test
