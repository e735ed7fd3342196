#pragma once
// The one QApplication of a test program that makes widgets (offscreen, see the
// test environment), made on first use and kept until the process ends: fonts,
// printer devices and dialogs may outlive every test.

#include <QApplication>

// Fontconfig keeps its caches until the process ends (Qt never releases them):
// not a leak of ours. Weak: every test file of a program may include this.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace qvn::test {

inline QApplication &WidgetApp()
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *app;
    static int argc = 1;
    static char name[] = "qvn_tests";
    static char *argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

} // namespace qvn::test
