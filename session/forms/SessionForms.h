#pragma once
// Registers the session's forms (certificate, pass phrase) at the engine's
// registration points; a program that shows them calls this once (on the main
// thread). Without it sessions apply their headless rules.

namespace qvn {

void RegisterSessionForms();

} // namespace qvn
