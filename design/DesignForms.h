#pragma once
// Registers the forms of the design folder (the trace viewer, the connection
// settings dialog) at the engine's registration points; a program that shows
// them calls this once, on the main thread. Without it the engine applies its
// headless rules.

namespace qvn {

void RegisterDesignForms();

} // namespace qvn
