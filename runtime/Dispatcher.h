#pragma once
// Hand-off of work to the main thread (the thread of the QCoreApplication).
// Without an application nothing is handed off: the work runs on the calling thread.

#include <exception>
#include <functional>

namespace qvn {

class Dispatcher {
public:
    // True when no QCoreApplication exists or the caller is on its thread.
    static bool IsMainThread();
    // Runs fn on the main thread and waits for it; an exception fn throws is
    // rethrown here. Direct call on the main thread or without an application.
    // Throws EAbort when the application goes away before fn could run, or when
    // no result came within timeoutMs (negative: no limit while the application lives).
    static void Send(std::function<void()> fn, int timeoutMs = -1);
    // How many functions of other threads' Sends the calling thread is running
    // now (nested in its event handling); 0 off the main thread.
    static int SendDepth();
    // Queues fn for the main thread and returns. Direct call without an application.
    // Exceptions fn throws are swallowed (EAbort silently; others are reported
    // through the handler below when one is set).
    static void Post(std::function<void()> fn);
    // Receives what a posted function threw (on the main thread). Not thread-safe to
    // change while posts are in flight; set it once at start-up.
    static void SetPostExceptionHandler(std::function<void(std::exception_ptr)> handler);
};

} // namespace qvn
