#pragma once
// Registers the programmatic-access forms at the sessions' registration points;
// a program that shows them calls this once (on the main thread).

namespace qvn {

void RegisterAccessForms();

} // namespace qvn
