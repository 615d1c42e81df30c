"""A small reader of PE files (PE32 for 32-bit Windows, PE32+ for 64-bit Windows) for the
release tests: header fields, the import, export and debug directories, and the resource tree with
version information. Written from the PE/COFF format description; nothing of the build is
used to read the files it checks."""

import struct

RT_VERSION = 16
RT_MANIFEST = 24

# The machine types of the COFF file header that a release holds.
MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
MACHINE_NAMES = {MACHINE_I386: "i686", MACHINE_AMD64: "x64"}

PE32_MAGIC = 0x10B
PE32_PLUS_MAGIC = 0x20B


class PeFile:
    def __init__(self, path, data=None):
        """Reads the file at `path`, or takes its bytes as `data` (then `path` only names it)."""
        if data is None:
            with open(path, "rb") as f:
                data = f.read()
        self.data = data
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        coff = pe + 4
        (self.machine, sections, self.time_date_stamp, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", d, coff)
        opt = coff + 20
        self.magic = struct.unpack_from("<H", d, opt)[0]
        if self.magic not in (PE32_MAGIC, PE32_PLUS_MAGIC):
            raise ValueError(f"{path}: neither a PE32 nor a PE32+ image")
        self.checksum = struct.unpack_from("<I", d, opt + 64)[0]
        # PE32+ widens the image base and the four stack and heap sizes to 8 bytes and drops
        # BaseOfData: the directory count and the directories sit 16 bytes further on.
        wide = 16 if self.magic == PE32_PLUS_MAGIC else 0
        count = struct.unpack_from("<I", d, opt + 92 + wide)[0]
        self.directories = [struct.unpack_from("<II", d, opt + 96 + wide + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            name, vsize, vaddr, rsize, rptr = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"),
                                  vaddr, max(vsize, rsize), rptr, rsize))

    def machine_name(self):
        """i686 or x64, as the COFF header's machine says, with the image kind to match
        (PE32 for i686, PE32+ for x64); anything else is named by its number."""
        name = MACHINE_NAMES.get(self.machine, f"machine {self.machine:#x}")
        want_magic = PE32_PLUS_MAGIC if self.machine == MACHINE_AMD64 else PE32_MAGIC
        if self.magic != want_magic:
            name += f" with optional header {self.magic:#x}"
        return name

    def offset(self, rva):
        for _, vaddr, size, rptr, rsize in self.sections:
            if vaddr <= rva < vaddr + size and rva - vaddr < rsize:
                return rptr + rva - vaddr
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def export_time_stamp(self):
        rva, size = self.directory(0)
        if not size:
            return None
        return struct.unpack_from("<I", self.data, self.offset(rva) + 4)[0]

    def imported_dlls(self):
        """The DLL names of the import directory, in its order."""
        rva, size = self.directory(1)
        names = []
        if not size:
            return names
        at = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name_rva or thunks):
                return names
            start = self.offset(name_rva)
            names.append(self.data[start:self.data.index(b"\0", start)].decode("ascii"))
            at += 20

    def resources(self):
        """Every resource as (type, name, language, bytes); ids as ints, names as str."""
        self.resource_time_stamps = []
        rva, size = self.directory(2)
        if not size:
            return []
        base = self.offset(rva)
        found = []

        def walk(offset, path):
            d = self.data
            stamp = struct.unpack_from("<I", d, base + offset + 4)[0]
            self.resource_time_stamps.append(stamp)
            named, ids = struct.unpack_from("<HH", d, base + offset + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, base + offset + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", d, at)[0]
                    key = d[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                else:
                    key = name
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + [key])
                else:
                    data_rva, data_size = struct.unpack_from("<II", d, base + target)
                    start = self.offset(data_rva)
                    found.append((*path, key, d[start:start + data_size]))

        walk(0, [])
        return found

    def resource(self, kind, name=None):
        """The bytes and language of the first resource of a kind (and name)."""
        for r_kind, r_name, language, data in self.resources():
            if r_kind == kind and (name is None or r_name == name):
                return data, language
        return None, None


def _align(n):
    return (n + 3) & ~3


def _version_node(data, at):
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = _align(key_end + 2)
    if kind == 1:
        raw = data[value_at:value_at + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        children_at = _align(value_at + 2 * value_length)
    else:
        value = data[value_at:value_at + value_length]
        children_at = _align(value_at + value_length)
    children = []
    while children_at < end:
        child, children_at = _version_node(data, children_at)
        children.append(child)
    return (key, value, children), _align(end)


def version_info(data):
    """Reads a VS_VERSIONINFO block: the fixed part, the string tables by block name, and the
    Translation pairs."""
    (key, fixed, children), _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version block named {key!r}")
    fields = struct.unpack("<13I", fixed[:52])
    if fields[0] != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO signature")
    info = {
        "file_version": (fields[2] >> 16, fields[2] & 0xFFFF, fields[3] >> 16, fields[3] & 0xFFFF),
        "product_version": (fields[4] >> 16, fields[4] & 0xFFFF,
                            fields[5] >> 16, fields[5] & 0xFFFF),
        "file_os": fields[8],
        "file_type": fields[9],
        "strings": {},
        "translations": [],
    }
    for name, _, blocks in children:
        if name == "StringFileInfo":
            for table, _, strings in blocks:
                info["strings"][table] = {k: v for k, v, _ in strings}
        elif name == "VarFileInfo":
            for var, value, _ in blocks:
                if var == "Translation":
                    info["translations"] += [struct.unpack_from("<HH", value, i)
                                             for i in range(0, len(value), 4)]
    return info
