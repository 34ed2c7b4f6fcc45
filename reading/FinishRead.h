#pragma once

namespace trv4 {

class ReadingControls;
class ReadingObserver;
struct ReadingContext;

// Ends every reading: title back, the elapsed clock stopped, the port released (its thread
// ends), the result file written by the page shown now, and the Start action back — the last
// also when the file cannot be written, in which case the error is rethrown afterwards.
void FinishRead(ReadingObserver& observer, ReadingControls& controls, ReadingContext& context);

}  // namespace trv4
