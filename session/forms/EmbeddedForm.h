#pragma once
// A dialog that runs either modal or inside a window or control of the application.

#include <QDialog>

#include <cstdint>

namespace qvn {

// Readies Form to run inside ParentHandle (a foreign window) or, without one, inside
// its parent widget: no caption, no border, no button panel, at 0,0; a parent widget
// takes the form's size. False when the form has neither: it then runs modal.
// The caller shows the form.
bool PrepareEmbedded(QDialog &Form, QWidget &ButtonPanel, std::uintptr_t ParentHandle);

} // namespace qvn
