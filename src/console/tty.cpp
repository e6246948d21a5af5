#include "console/tty.h"
// (real terminal to be written)
struct TtyTerminal::State {};
TtyTerminal::TtyTerminal(int, int) : state_(nullptr) { throw TtyError("the real terminal is not written yet"); }
TtyTerminal::~TtyTerminal() = default;
void TtyTerminal::present(const std::uint8_t*, const CursorState&) {}
int TtyTerminal::key() { return 27; }
void TtyTerminal::bell() {}
