#pragma once
// A QCoreApplication for the length of one test (unless one exists already), so
// that hand-offs really cross to the test's thread.

#include <QCoreApplication>

#include <memory>

namespace qvn::test {

class AppScope {
public:
    AppScope()
    {
        if (QCoreApplication::instance() == nullptr)
            FApp = std::make_unique<QCoreApplication>(argc, argv);
    }
    ~AppScope()
    {
        if (FApp) {
            QCoreApplication::processEvents();
            FApp.reset();
        }
    }
    AppScope(const AppScope &) = delete;
    AppScope &operator=(const AppScope &) = delete;

private:
    static inline int argc = 1;
    static inline char arg0[] = "qvn_test";
    static inline char *argv[] = {arg0, nullptr};
    std::unique_ptr<QCoreApplication> FApp;
};

} // namespace qvn::test
