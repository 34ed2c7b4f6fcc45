/*
 * Holds a text for each line and paints them all as one block, moving the cursor back over the
 * block painted before. Set, Clear and Erase change the texts under mutex_ and then call Draw,
 * which takes no lock itself and relies on theirs for drawn_ and lastDraw_. An empty text means
 * the line takes no room in the block.
 */
#include "poll/batch/ProgressBoard.h"

namespace trv4::poll {

ProgressBoard::ProgressBoard(std::ostream& terminal, std::size_t lines, int columns, bool shown)
    : terminal_(terminal),
      width_(columns > 1 ? static_cast<std::size_t>(columns - 1) : 1),
      shown_(shown),
      lines_(lines) {}

ProgressBoard::~ProgressBoard() {
    Erase();
}

void ProgressBoard::Set(std::size_t line, std::string text) {
    if (!shown_) return;
    std::lock_guard lock(mutex_);
    if (line >= lines_.size()) return;
    const bool appears = lines_[line].empty();
    // Cut at a character's start: bytes 10xxxxxx continue a UTF-8 character.
    if (text.size() > width_) {
        // With a width of 5 and a three-byte character at bytes 3 to 5, cut goes from 5 to 3 and
        // drops that character whole.
        std::size_t cut = width_;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    lines_[line] = std::move(text);
    Draw(appears);
}

void ProgressBoard::Clear(std::size_t line) {
    if (!shown_) return;
    std::lock_guard lock(mutex_);
    if (line >= lines_.size()) return;
    lines_[line].clear();
    Draw(true);
}

void ProgressBoard::Erase() {
    if (!shown_) return;
    std::lock_guard lock(mutex_);
    for (auto& line : lines_) line.clear();
    Draw(true);
}

void ProgressBoard::Draw(bool now) {
    const auto time = std::chrono::steady_clock::now();
    // A text skipped here stays in lines_ and appears with the next Draw that gets through.
    if (!now && time - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = time;
    std::string out;
    // Back to the first line drawn, then every line anew and whatever was below it cleared.
    if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "F";
    std::size_t count = 0;
    for (const std::string& line : lines_) {
        if (line.empty()) continue;
        out += "\r" + line + "\x1b[K\n";
        ++count;
    }
    out += "\x1b[J";
    drawn_ = count;
    terminal_ << out << std::flush;
}

}  // namespace trv4::poll
