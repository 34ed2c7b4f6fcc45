/*
 * Builds command frames with their check byte, renders raw bytes as readable text and picks
 * delimited fields out of a text. BuildCommandFrame takes its last byte from CalcBcc, while
 * FrameToText and ExtractField each work alone. Nothing is kept between calls.
 */
#include "protocol/Frames.h"

#include <cstdio>

#include "protocol/Cp1251.h"

namespace trv4 {

std::uint8_t CalcBcc(const std::uint8_t* start, std::uint16_t count) {
    std::uint8_t bcc = 0;
    for (std::uint16_t i = 0; i < count; ++i) bcc ^= start[i];
    return bcc;
}

std::string BuildCommandFrame(std::string_view command, std::string_view data) {
    std::string frame;
    frame.reserve(command.size() + data.size() + 4);
    frame += SOH;
    frame += command;
    frame += STX;
    frame += data;
    frame += ETX;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
    // The frame still lacks its check byte here, so size - 1 bytes from the second one cover
    // everything after SOH up to and including ETX. Command "B0" without data gives 42^30^02^03 =
    // 73 (hex). The count must fit in 16 bits.
    frame += static_cast<char>(CalcBcc(bytes + 1, static_cast<std::uint16_t>(frame.size() - 1)));
    return frame;
}

std::string FrameToText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 16);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
            case 0x00:
                out += "<0>";
                break;
            case 0x01:
                out += "<SOH>";
                break;
            case 0x02:
                out += "<STX>";
                break;
            case 0x03:
                out += "<ETX>";
                break;
            case 0x06:
                out += "<ACK>";
                break;
            case 0x0A:
                out += "<LF>";
                break;
            case 0x0D:
                out += "<CR>";
                break;
            case 0x15:
                out += "<NAK>";
                break;
            default:
                if (b < 0x20) {
                    char token[8];
                    std::snprintf(token, sizeof token, "<$%02X>", b);
                    out += token;
                } else if (b < 0x80) {
                    out += c;
                } else {
                    // Code page 1251 has one byte per character, so each byte can be decoded
                    // alone.
                    out += Cp1251ToUtf8(std::string_view(&c, 1));
                }
        }
    }
    return out;
}

std::string ExtractField(std::int32_t n, std::string_view text, char open, char close) {
    if (text.empty() || n <= 0) return {};
    // Equal delimiters close every pair where it opens: always an empty field, and counting n
    // pairs on one spot would take as long as n is large.
    if (open == close) return {};
    const std::size_t npos = std::string_view::npos;
    std::size_t p = 0;  // 0-based position
    std::size_t start = npos;
    std::size_t end = npos;
    std::int32_t pairs = 0;
    bool opened = false;
    // Each pass looks for an opener and then the first closer after it. For n = 2 in "a(1)(2)",
    // the first pass ends at 3 with one pair, the second sets start 5 and end 6, giving "2". A
    // second opener before the closer is plain text: "((1)" gives "(1".
    while (true) {
        const std::size_t o = text.find(open, p);
        if (o != npos) {
            opened = true;
            start = o + 1;
            p = o;
        } else {
            p = text.size();
        }
        const std::size_t c = p < text.size() ? text.find(close, p) : npos;
        if (c != npos) {
            // The position stays on the closer, which the next search for an opener passes over
            // because the two delimiters differ.
            p = c;
            if (opened) {
                ++pairs;
                opened = false;
                if (pairs == n) {
                    end = c;
                    break;
                }
            }
        } else {
            p = text.size();
        }
        if (p >= text.size()) break;
    }
    // An opener whose closer is missing leaves start set but end unset, so both are needed.
    if (start == npos || end == npos) return {};
    return std::string(text.substr(start, end - start));
}

}  // namespace trv4
