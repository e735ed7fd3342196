/*
 * Writes a configuration into a temporary folder, starts the emulator with it and follows its
 * console output to learn when it is ready. Start() ends an earlier run first, so it can be called
 * again.
 */
#include "support/Hercules.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <thread>

namespace qvn::test {

Hercules::~Hercules() { Stop(); }

bool Hercules::Available() { return !FindProgram(QStringLiteral("hercules")).isEmpty(); }

bool Hercules::Start(int timeoutMs)
{
    Stop();
    if (!Available())
        return false;
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid())
        return false;
    FPort = FreeLoopbackPort();
    if (FPort == 0)
        return false;
    const QString conf = FDir->filePath(QStringLiteral("hercules.cnf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QStringLiteral("CPUSERIAL 000611\nCPUMODEL 3090\nMAINSIZE 16\nNUMCPU 1\nARCHMODE S/370\n"
                           "CNSLPORT 127.0.0.1:%1\n0700 3270\n0701 3287\n")
                .arg(FPort)
                .toLatin1());
    // Closing flushes the text, which must be on disk before the program reads it.
    f.close();
    if (!FProcess.Start(FindProgram(QStringLiteral("hercules")), {QStringLiteral("-f"), conf, QStringLiteral("-d")}))
        return false;
    // Listening once this shows. (A probe connection would take the device.)
    if (!FProcess.WaitForOutput("HHCTE003I", timeoutMs)) {
        Stop();
        return false;
    }
    // The devices are attached while the start-up goes on: give it time to finish.
    FProcess.WaitForOutput("HHCAO001I", 3000);
    // The wait above may run out without failing the start; this pause follows either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
}

void Hercules::Stop()
{
    // The process ends before the folder that holds its configuration is removed.
    FProcess.Stop(2000);
    FDir.reset();
}

QByteArray Hercules::Output() const { return FProcess.Output(); }

} // namespace qvn::test
