#pragma once
// The forms of the design folder's forms library.

namespace qvn {

// Registers every form of this library at its registration point. Call once, on
// the main thread, before the forms are wanted.
void RegisterDesignForms();

} // namespace qvn
