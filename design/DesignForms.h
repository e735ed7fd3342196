#pragma once
// Registers the forms of the design folder at the engine's registration points
// (the trace viewer, ...); a program that shows them calls this once, on the
// main thread. Without it the engine applies its headless rules.

namespace qvn {

void RegisterDesignForms();

} // namespace qvn
