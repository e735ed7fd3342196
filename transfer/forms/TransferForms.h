#pragma once
// Registers the file-transfer forms at the component's registration points;
// a program that shows them calls this once (on the main thread).

namespace qvn {

void RegisterTransferForms();

} // namespace qvn
