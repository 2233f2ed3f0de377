"""The registry's files and the settings blob, read (and, for planted
values, written) by the gui checks without any code of the program.

The per-user hive is the folder Orvanta/Veldmark of the settings folder;
a key is a folder, a value a file NAME.value holding a 32-bit little-endian
type tag and then its bytes; names of keys and values are stored with
"%XX" for every UTF-8 byte outside letters, digits, " ", "-" and "_". The
application's values live in the key "Settings"; its store "appConfig" is
a binary value holding a serialised settings store."""

import os
import re
import struct
import tempfile

REG_SZ, REG_BINARY, REG_DWORD = 1, 3, 4
MAX_VALUE_BYTES = 64 << 20
SAFE_NAME = re.compile(r"[A-Za-z0-9 _-]")
SECTION = "Settings"


# --- Names -------------------------------------------------------------------


def unescape(stored):
    """The name a key folder or value file stands for ("%XX" per byte)."""
    out = bytearray()
    i = 0
    while i < len(stored):
        c = stored[i]
        if c == "%":
            digits = stored[i + 1:i + 3]
            if len(digits) != 2 or not all(d in "0123456789abcdefABCDEF" for d in digits):
                raise ValueError("a bad escape in %r" % stored)
            out.append(int(digits, 16))
            i += 3
        elif SAFE_NAME.match(c):
            out.append(ord(c))
            i += 1
        else:
            raise ValueError("an unescaped %r in %r" % (c, stored))
    return out.decode("utf-8")


def escape(name):
    """The file name a key or value name is stored under."""
    out = []
    for byte in name.encode("utf-8"):
        c = chr(byte)
        out.append(c if byte < 128 and SAFE_NAME.match(c) else "%%%02X" % byte)
    return "".join(out)


# --- Reading -----------------------------------------------------------------


def user_hive(settings):
    return os.path.join(settings, "Orvanta", "Veldmark")


def key_folder(settings, key_path):
    """The folder of a per-user key ('\\' between names), found by the
    names its folders stand for; None when missing."""
    folder = user_hive(settings)
    for part in key_path.split("\\"):
        folder = key_folder_entry(folder, part)
        if folder is None:
            return None
    return folder


def key_folder_entry(folder, part):
    """The subfolder of `folder` that stands for the key name `part`."""
    if not os.path.isdir(folder):
        return None
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if not entry.startswith(".") and os.path.isdir(path) and unescape(entry) == part:
            return path
    return None


def value_names(settings, key_path):
    folder = key_folder(settings, key_path)
    if folder is None:
        return []
    return sorted(unescape(entry[:-len(".value")]) for entry in os.listdir(folder)
                  if entry.endswith(".value") and not entry.startswith("."))


def parse_value(data, what):
    """(type, bytes) of a value file's contents. Refuses short files, unknown
    type tags, 32-bit values of another size and texts that are not whole
    UTF-16 units ending in a terminator."""
    if len(data) < 4:
        raise ValueError("%s has no type tag" % what)
    kind = struct.unpack_from("<I", data)[0]
    payload = data[4:]
    if kind not in (REG_SZ, REG_BINARY, REG_DWORD):
        raise ValueError("%s has type tag %d" % (what, kind))
    if kind == REG_DWORD and len(payload) != 4:
        raise ValueError("%s is a 32-bit value of %d bytes" % (what, len(payload)))
    if kind == REG_SZ and (len(payload) < 2 or len(payload) % 2 or payload[-2:] != b"\0\0"):
        raise ValueError("%s is a text of %d bytes without its terminator" % (what, len(payload)))
    return kind, payload


def read_value(settings, key_path, name):
    """(type, bytes) of a per-user value; None when missing. Files above
    the registry's limit are refused before they are read."""
    folder = key_folder(settings, key_path)
    if folder is None:
        return None
    for entry in os.listdir(folder):
        if entry.endswith(".value") and not entry.startswith(".") and unescape(entry[:-len(".value")]) == name:
            path = os.path.join(folder, entry)
            if os.path.getsize(path) > MAX_VALUE_BYTES + 4:
                raise ValueError("%s is above the registry's limit" % path)
            with open(path, "rb") as f:
                data = f.read(MAX_VALUE_BYTES + 5)
            return parse_value(data, path)
    return None


def read_typed(settings, key_path, name, kind):
    value = read_value(settings, key_path, name)
    if value is None:
        return None
    got, payload = value
    if got != kind:
        raise ValueError("%s is of type %d, not %d" % (name, got, kind))
    return payload


def read_dword(settings, key_path, name):
    payload = read_typed(settings, key_path, name, REG_DWORD)
    return None if payload is None else struct.unpack("<I", payload)[0]


def read_string(settings, key_path, name):
    """A text value without its terminator; None when missing."""
    payload = read_typed(settings, key_path, name, REG_SZ)
    return None if payload is None else payload[:-2].decode("utf-16-le")


def read_binary(settings, key_path, name):
    return read_typed(settings, key_path, name, REG_BINARY)


def decode_rect(payload):
    """(left, top, right, bottom) of a 16-byte window rectangle."""
    if payload is None or len(payload) != 16:
        raise ValueError("a window rectangle of %r bytes" % (None if payload is None else len(payload)))
    return struct.unpack("<4i", payload)


# --- Writing (planted values) ------------------------------------------------


def write_value(settings, key_path, name, kind, payload):
    """Writes a per-user value as the registry does: the key's folders made
    when missing, the file written under a temporary name and moved over
    the old one."""
    folder = user_hive(settings)
    for part in key_path.split("\\"):
        found = key_folder_entry(folder, part)
        folder = found or os.path.join(folder, escape(part))
        os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, escape(name) + ".value")
    handle, temporary = tempfile.mkstemp(prefix=".", dir=folder)
    with os.fdopen(handle, "wb") as f:
        f.write(struct.pack("<I", kind) + payload)
    os.replace(temporary, target)
    return target


def encode_rect(left, top, right, bottom):
    return struct.pack("<4i", left, top, right, bottom)


# --- The settings blob -------------------------------------------------------
INT32, UINT32, BOOL, DOUBLE, TEXT = 1, 2, 3, 4, 5
MAX_TEXT_UNITS = 10000


def decode_settings(data):
    """key -> (type, value) of a serialised settings store; ValueError for
    a short or damaged blob, a count beyond what the bytes can hold, a key
    or text above 10000 units, an unknown type or bytes after the last
    entry."""
    at = 0

    def take(size):
        nonlocal at
        if size < 0 or at + size > len(data):
            raise ValueError("the blob ends inside an entry (at %d of %d)" % (at, len(data)))
        piece = data[at:at + size]
        at += size
        return piece

    def text():
        units = struct.unpack("<h", take(2))[0]
        if not 0 <= units <= MAX_TEXT_UNITS:
            raise ValueError("a text of %d units" % units)
        return take(2 * units).decode("utf-16-le")

    count = struct.unpack("<I", take(4))[0]
    # The smallest entry: an empty key, the type and a one-byte boolean.
    if count > (len(data) - 4) // 7:
        raise ValueError("%d entries in %d bytes" % (count, len(data)))
    entries = {}
    for _ in range(count):
        key = text()
        kind = struct.unpack("<I", take(4))[0]
        if kind == INT32:
            value = struct.unpack("<i", take(4))[0]
        elif kind == UINT32:
            value = struct.unpack("<I", take(4))[0]
        elif kind == BOOL:
            value = take(1)[0] != 0
        elif kind == DOUBLE:
            value = struct.unpack("<d", take(8))[0]
        elif kind == TEXT:
            value = text()
        else:
            raise ValueError("entry %r has type %d" % (key, kind))
        if key in entries:
            raise ValueError("key %r twice" % key)
        entries[key] = (kind, value)
    if at != len(data):
        raise ValueError("%d bytes after the last entry" % (len(data) - at))
    return entries


def decode_store(settings):
    """The per-user "appConfig" store; None when it was never written."""
    value = read_value(settings, SECTION, "appConfig")
    if value is None:
        return None
    kind, payload = value
    if kind != REG_BINARY:
        raise ValueError("appConfig is of type %d, not binary" % kind)
    return decode_settings(payload)
