/*
 * Makes the fonts built into the library as Qt resources available to the process and takes them
 * away again once nobody uses them. Each file name, in lower case, has a record of its
 * registration ids and its number of users; the first successful request registers the files and
 * the last release removes them. One mutex guards these records.
 */
#include "screen/ScreenFonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QMap>
#include <QMutex>
#include <QStringList>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void InitScreenFontResources()
{
    // The resources live in a static library: make sure its initialiser is linked.
    Q_INIT_RESOURCE(fonts);
}

namespace qvn {

namespace {

struct TFontFile {
    QList<int> Ids;
    int Users = 0;
};

QMutex &FontLock()
{
    static QMutex m;
    return m;
}

QMap<QString, TFontFile> &FontFiles()
{
    static QMap<QString, TFontFile> m;
    return m;
}

// The resource files behind a font file name.
QStringList ResourcesOf(const QString &File)
{
    const QString name = File.toLower();
    QDir dir(QStringLiteral(":/qvn/fonts"));
    if (name == QLatin1String("quolvane.fon"))
        return dir.entryList({QStringLiteral("quolvane-*.otb")}, QDir::Files);
    if (name == QLatin1String("tarvix.ttf"))
        return {QStringLiteral("tarvix.ttf")};
    return {};
}

} // namespace

bool ScreenFontInstalled(const QString &Face)
{
    // "Courier New" is drawn with the metric-compatible Liberation Mono.
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    const QStringList families = QFontDatabase::families();
    return families.contains(Face, Qt::CaseInsensitive);
}

bool AddScreenFontFile(const QString &File)
{
    InitScreenFontResources();
    QMutexLocker g(&FontLock());
    TFontFile &f = FontFiles()[File.toLower()];
    // A name whose files gave no id keeps Users at 0, so the next request tries them again.
    if (f.Users == 0) {
        for (const QString &r : ResourcesOf(File)) {
            const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/qvn/fonts/") + r);
            if (id >= 0)
                f.Ids.append(id);
        }
    }
    if (f.Ids.isEmpty())
        return false;
    ++f.Users;
    return true;
}

void ReleaseScreenFontFile(const QString &File)
{
    QMutexLocker g(&FontLock());
    auto it = FontFiles().find(File.toLower());
    if (it == FontFiles().end() || it->Users == 0)
        return;
    // Erasing the record drops the old ids, so a later request registers the files afresh.
    if (--it->Users == 0) {
        for (int id : it->Ids)
            QFontDatabase::removeApplicationFont(id);
        FontFiles().erase(it);
    }
}

} // namespace qvn
