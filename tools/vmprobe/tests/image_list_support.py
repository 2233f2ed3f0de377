"""The image-list reading rules, written out for the outside checks: 8-bit
or UTF-16 after FF FE, lines to a line feed, a raw line of 2048 units or more
fails the list, a 0 unit ends a line's text, and tab, LF, CR and space are
trimmed."""

E_UNEXPECTED = 0x8000FFFF


def units_of(data):
    if len(data) < 2:
        return []
    if data[:2] == b"\xff\xfe":
        body = data[2:]
        return [body[i] | (body[i + 1] << 8) for i in range(0, len(body) - 1, 2)]
    return list(data)


def read_list(data):
    """The trimmed lines as unit lists, or the failure code."""
    lines, raw = [], []
    for u in units_of(data) + [None]:
        if u is not None:
            raw.append(u)
            if len(raw) >= 2048:
                return E_UNEXPECTED
            if u != 10:
                continue
        if not raw:
            break
        text = raw[: raw.index(0)] if 0 in raw else raw
        while text and text[0] in (9, 10, 13, 32):
            text = text[1:]
        while text and text[-1] in (9, 10, 13, 32):
            text = text[:-1]
        if text:
            lines.append(text)
        raw = []
    return lines
