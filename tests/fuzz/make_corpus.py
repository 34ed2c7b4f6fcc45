#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: real frames of the meter, one file each.

Run once after changing it; the files are committed. tools/fuzz.sh runs on a copy, so the
committed corpus never grows by itself.
"""
import pathlib
import shutil
import struct

SOH, STX, ETX, EOT, ACK, NAK = b"\x01", b"\x02", b"\x03", b"\x04", b"\x06", b"\x15"
HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def bcc(data: bytes) -> bytes:
    check = 0
    for b in data:
        check ^= b
    return bytes([check])


def reply(text: bytes, end: bytes = ETX) -> bytes:
    """STX text end BCC, the check taken over everything after STX up to and including end."""
    body = text + end
    return STX + body + bcc(body)


def fields(*values: str) -> bytes:
    return b"".join(b"(" + v.encode("cp1251") + b")" for v in values)


def hourly(status: tuple, number: int = 1, date: str = "2026-12-15,14:00:00") -> bytes:
    values = (str(number), "12345.678", "13580.246", "101.50", "12.34", "1.1000", date) + status
    return reply(fields(*values) + b"(CRC Ok)", EOT)


P0 = SOH + b"P0" + STX + b"(1234567)" + ETX
FRAMES = {
    "identification": b"/Els6EK260\r\n",
    "p0": P0 + bcc(P0[1:]),
    "ack": ACK,
    "nak": NAK,
    "date_time": reply(b"1:400.0(2026-12-15,14:05:33)"),
    "volume": reply(b"2:173.0(12345.678*m3)"),
    "standard_volume": reply(b"2:17A.0(13580.246)"),
    "version": reply(b"2:190.0(1.23)"),
    "meter_error": reply(b"(#0102)"),
    "count": reply(b"0:V.A(744)"),
    "count_negative": reply(b"1:V.A(-1)"),
    "header_hourly": reply(
        b"0:V.2"
        + fields("№", "Vр", "Vс", "P", "T", "K", "Дата", "К1", "К2", "СтP", "СтT", "Сис")),
    "units_hourly": reply(b"0:V.3" + fields("", "м3", "м3", "кПа", "°C", "", "", "", "", "", "", "")),
    "record_hourly": hourly(("0", "0", "0", "0", "00")),
    "record_hourly_faults": hourly(("1", "1", "1", "1", "81"), 2),
    "record_daily": reply(
        fields("3", "12345.678", "13580.246", "101.50", "12.34", "1.1000", "2026-12-15,00:00:00")
        + b"(CRC Ok)", EOT),
    "record_changes": reply(
        fields("1", "2026-12-15", "14:05:33", "3:170.0", "2026-12-15,14:05:33", "0", "1")
        + b"(CRC Ok)", EOT),
    "end_block": STX + b"(CRC Ok)" + ETX + b"T",
}


WIDTHS = {
    "h": (10, 10, 7, 8, 8, 6, 19, 3, 3, 3, 3, 4),
    "d": (10, 10, 7, 8, 8, 6, 19),
    "c": (3, 10, 8, 9, 19, 5, 5),
}


def aligned(values, widths) -> str:
    """An archive line as the program aligns it: a blank, then each field right-aligned."""
    return "".join(" " + v.rjust(w) for v, w in zip(values, widths))


def result_file(name_line: str, kind: str, rows, closing=("Архив прочитан (00:00:05).",)) -> bytes:
    """An archive result file: heading, column lines, closing lines; cp1251 with CR LF."""
    lines = ["Счётчик ТРВ4, №007.", name_line, "Все записи архива."]
    lines += [aligned(row, WIDTHS[kind]) for row in rows]
    lines += list(closing) + ["Дата считывания: 15.12.2026 14:00:00."]
    return "".join(line + "\r\n" for line in lines).encode("cp1251")


HOURLY_ROWS = [
    ("№", "Vр", "Vс", "P", "T", "K", "Дата", "К1", "К2", "СтP", "СтT", "Сис"),
    ("", "м3", "м3", "кПа", "°C", "", "", "", "", "", "", ""),
    ("1", "12345.678", "13580.246", "101.50", "12.34", "1.1000", "2026-12-15,13:00:00",
     "0", "0", "0", "0", "00"),
    ("2", "12345678901.5", "13580.9", "", "-1.5", "1.1000", "2026-12-15,14:00:00",
     "1", "0", "1", "0", "82"),
]
DAILY_ROWS = [
    ("№", "Vр", "Vс", "P", "T", "K", "Дата"),
    ("", "м3", "м3", "кПа", "°C", "", ""),
    ("1", "12345.678", "13580.246", "101.50", "12.34", "1.1000", "2026-12-14,00:00:00"),
    ("2", "12390.100", "13630.000", "101.40", "11.90", "1.1000", "2026-12-15,00:00:00"),
]
CHANGES_ROWS = [
    ("№", "Адрес", "Было", "Стало", "Дата", "Код", "Кто"),
    ("", "", "", "", "", "", ""),
    ("1", "1:400.0", "12.50", "13.00", "2026-12-15,14:05:33", "3", "1"),
]


IAC, SB, SE, WILL, WONT, DO, DONT = b"\xff", b"\xfa", b"\xf0", b"\xfb", b"\xfc", b"\xfd", b"\xfe"
COM_PORT, BINARY, SGA = b",", b"\x00", b"\x03"


def com_port(*payload: int) -> bytes:
    """A COM port option answer of the server, its 0xFF bytes doubled."""
    return IAC + SB + COM_PORT + bytes(payload).replace(IAC, IAC + IAC) + IAC + SE


def telnet_seed(cut: int, stream: bytes) -> bytes:
    """Where the stream is cut in two (one byte), then the server's bytes."""
    return bytes([cut]) + stream


def extract_seed(n: int, text: str, delimiters: bytes = b"") -> bytes:
    """n (little-endian, as n + 1 so that the small-n mode maps back), mode byte, text."""
    mode = 1 if delimiters else 0
    return struct.pack("<I", n + 1) + bytes([mode]) + delimiters + text.encode()


def main() -> None:
    frames = FRAMES
    records = {k: v for k, v in frames.items() if k.startswith(("header", "units", "record", "end"))}
    corpus = {
        "FrameToTextFuzz": frames,
        "AcceptsReplyFuzz": frames,
        "CompleteReplyFuzz": {
            **frames,
            "frame_then_garbage": frames["date_time"] + b"garbage" + ACK,
            "zero_inside": STX + b"1:4\x0000.0()" + ETX + b"s",
            "check_byte_etx": reply(b"(1)(1)") + b"~~",
            "identification_lone_cr": b"/A\rB\nC\r\n",
            "noise_first": b"noise" + frames["date_time"],
        },
        "FormatArchiveLineFuzz": records,
        "AbnormalSituationsFuzz": {
            **{k: v for k, v in records.items() if "hourly" in k},
            "record_hourly_channel2": hourly(("0", "1", "0", "0", "80"), 3),
            "record_hourly_unknown": hourly(("0", "0", "0", "0", "84"), 4),
            "record_hourly_pressure": hourly(("0", "0", "1", "0", "82"), 5),
        },
        "CountFieldFuzz": {
            "count": frames["count"],
            "count_negative": frames["count_negative"],
            "count_zero": reply(b"2:V.A(0)"),
            "count_letters": reply(b"3:V.A(12a)"),
            "count_signed": reply(b"0:V.A(+2147483647)"),
            "count_empty": reply(b"0:V.A()"),
        },
        "ExtractFieldFuzz": {
            "field_2": extract_seed(2, "<STX>1:400.0(a)(b)<ETX>"),
            "record_7": extract_seed(7, "(1)(2.0)(3.0)(4)(5)(6)(2026-12-15,14:00:00)(0)(0)(0)(0)(00)(CRC Ok)"),
            "nested": extract_seed(1, "(a(b)c)"),
            "brackets": extract_seed(1, "[x][y]", b"[]"),
        },
        "Cp1251RoundTripFuzz": {
            "header_hourly": frames["header_hourly"],
            "units_hourly": frames["units_hourly"],
            "all_bytes": bytes(range(256)),
        },
        "ArchiveFileParserFuzz": {
            "hourly": result_file("Месячный почасовой архив.", "h", HOURLY_ROWS),
            "daily": result_file("Месячный посуточный архив.", "d", DAILY_ROWS),
            "monthly": result_file("Годовой помесячный архив", "d", DAILY_ROWS),
            "changes": result_file("Архив изменений параметров.", "c", CHANGES_ROWS),
            "stopped": result_file("Месячный почасовой архив.", "h", HOURLY_ROWS[:3],
                                   ("Чтение прервано (00:00:02).",)),
            "no_records": result_file("Месячный посуточный архив.", "d", [],
                                      ("Архив прочитан (00:00:01). Записей нет.",)),
            "cut_short": result_file("Месячный почасовой архив.", "h", HOURLY_ROWS)[:300],
        },
        "Rfc2217ReceiveFuzz": {
            "agreement": telnet_seed(4, IAC + DO + COM_PORT + IAC + DO + BINARY + IAC + WILL + BINARY
                                     + IAC + DO + SGA + IAC + WILL + SGA),
            "line_answers": telnet_seed(9, com_port(101, 0, 0, 0x4B, 0) + com_port(102, 8)
                                        + com_port(103, 1) + com_port(104, 1) + com_port(112, 3)),
            "reply_with_ff": telnet_seed(3, reply(b"2:190.0(V1.07\xff\xff)").replace(IAC, IAC + IAC)),
            "refusals": telnet_seed(1, IAC + DONT + COM_PORT + IAC + WILL + b"\x01"
                                    + IAC + DO + b"\x18" + IAC + WONT + BINARY),
            "faults": telnet_seed(2, b"1" + IAC + b"A2" + IAC + SE + IAC + SB + COM_PORT + b"\x01"
                                  + IAC + WILL + BINARY),
        },
        "Utf8ToCp1251Fuzz": {
            "status": "1=Значение давления находится в интервале  Р.ВПП - Pmax".encode(),
            "mixed": "Счётчик ТРВ4, №007 — °C € ‰ 漢".encode(),
            "malformed": b"\xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82 \xff",
        },
    }
    for target, seeds in corpus.items():
        folder = HERE / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
