"""AVIF files whose primary image is a grid of tiles, put together from single-image AVIF
files that heif-enc writes (it writes no grids itself): each tile's av1C box and coded
data are taken over as they are, beside a grid item that names them in order."""

import struct


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def child_boxes(data):
    """(kind, payload) of each box in `data`, in order."""
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8 or at + size > len(data):
            raise ValueError(f"box {kind!r} at {at} has size {size}")
        yield kind, data[at + 8:at + size]
        at += size


def only_box(data, *path):
    """The payload of the one box found by following `path` (full boxes' version and flags
    skipped for meta, iprp's children as they are)."""
    for kind in path:
        found = [payload for k, payload in child_boxes(data) if k == kind]
        if len(found) != 1:
            raise ValueError(f"{len(found)} {kind!r} boxes")
        data = found[0][4:] if kind == b"meta" else found[0]
    return data


def single_tile(avif):
    """(av1C box, coded data) of an AVIF file of one image without alpha: the data is the
    whole of its mdat box, as heif-enc writes it."""
    ipco = only_box(avif, b"meta", b"iprp", b"ipco")
    av1c = [payload for kind, payload in child_boxes(ipco) if kind == b"av1C"]
    if len(av1c) != 1:
        raise ValueError(f"{len(av1c)} av1C boxes: not an image without alpha")
    return box(b"av1C", av1c[0]), only_box(avif, b"mdat")


def grid_avif(tiles, columns, rows, tile_size, size):
    """An AVIF file whose primary item is a grid of `columns` x `rows` tiles (row by row),
    each a (av1C box, coded data) pair of tile_size (width, height), cropped to `size`."""
    assert len(tiles) == columns * rows
    tile_count = len(tiles)
    grid_id = tile_count + 1
    grid_data = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, *size)
    blobs = [data for _, data in tiles] + [grid_data]

    infe = [full_box(b"infe", 2, 1, struct.pack(">HH4s", i + 1, 0, b"av01") + b"\0") for i in range(tile_count)]
    infe.append(full_box(b"infe", 2, 0, struct.pack(">HH4s", grid_id, 0, b"grid") + b"\0"))
    iinf = full_box(b"iinf", 0, 0, struct.pack(">H", len(infe)) + b"".join(infe))
    dimg = box(b"dimg", struct.pack(">HH", grid_id, tile_count)
               + b"".join(struct.pack(">H", i + 1) for i in range(tile_count)))
    iref = full_box(b"iref", 0, 0, dimg)
    # Properties: each tile's av1C (1..n), the tiles' ispe (n+1), the grid's ispe (n+2).
    properties = [av1c for av1c, _ in tiles]
    properties.append(full_box(b"ispe", 0, 0, struct.pack(">II", *tile_size)))
    properties.append(full_box(b"ispe", 0, 0, struct.pack(">II", *size)))
    ipco = box(b"ipco", b"".join(properties))
    associations = [struct.pack(">HBBB", i + 1, 2, 0x80 | (i + 1), tile_count + 1) for i in range(tile_count)]
    associations.append(struct.pack(">HBB", grid_id, 1, tile_count + 2))
    ipma = full_box(b"ipma", 0, 0, struct.pack(">I", len(associations)) + b"".join(associations))
    iprp = box(b"iprp", ipco + ipma)
    hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I4s12s", 0, b"pict", b"") + b"\0")
    pitm = full_box(b"pitm", 0, 0, struct.pack(">H", grid_id))

    def meta_with(offsets):
        entries = b"".join(struct.pack(">HHHII", i + 1, 0, 1, offset, len(blob))
                           for i, (offset, blob) in enumerate(zip(offsets, blobs)))
        iloc = full_box(b"iloc", 0, 0, struct.pack(">BBH", 0x44, 0x00, len(blobs)) + entries)
        return full_box(b"meta", 0, 0, hdlr + pitm + iloc + iinf + iref + iprp)

    ftyp = box(b"ftyp", b"avif" + struct.pack(">I", 0) + b"avifmif1miaf")
    # The item locations are file offsets into mdat, whose place depends on meta's size,
    # which does not depend on the offsets' values.
    start = len(ftyp) + len(meta_with([0] * len(blobs))) + 8
    offsets = []
    for blob in blobs:
        offsets.append(start)
        start += len(blob)
    return ftyp + meta_with(offsets) + box(b"mdat", b"".join(blobs))
