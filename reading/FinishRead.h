#pragma once

namespace trv4 {

class ReaderWindow;
struct ReadingContext;

// Ends every reading: title back, Timer1 off, the port released (its thread ends), the result
// file written by the page shown now, and the Start action back on BitBtn1 — the last also
// when the file cannot be written, in which case the error is rethrown afterwards.
void FinishRead(ReaderWindow& window, ReadingContext& context);

}  // namespace trv4
