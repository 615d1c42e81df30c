# Hand-made DecodedImage blocks for the writer checks, and a runner for write_picture.exe.
import os
import struct
import subprocess

BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS = 0, 1, 2, 3


def info_header(width, height, bit_count, compression=BI_RGB, clr_used=0, size=40):
    return struct.pack('<IiiHHIIiiII', size, width, height, 1, bit_count, compression, 0, 0, 0,
                       clr_used, 0)


def quads(colors):
    """RGBQUADs (blue, green, red, 0) of (red, green, blue) colours."""
    return b''.join(bytes((b, g, r, 0)) for r, g, b in colors)


def masks(red, green, blue):
    return struct.pack('<III', red, green, blue)


def pad_row(row, pad_byte=0xEE):
    """A stored row padded to whole 32-bit words (with a visible filler)."""
    return row + bytes([pad_byte]) * (-len(row) % 4)


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def run_writer(tool, wine_run, work, jobs):
    """Writes each job (writer, header bytes, pixel bytes, output path, quality[, further
    fields]) and returns the stage names the tool reports, in order."""
    lines = []
    for i, job in enumerate(jobs):
        writer, header, pixels, output, quality = job[:5]
        extra = list(job[5]) if len(job) > 5 else []
        header_path = os.path.join(work, 'job%d.header' % i)
        pixel_path = os.path.join(work, 'job%d.pixels' % i)
        with open(header_path, 'wb') as f:
            f.write(header)
        with open(pixel_path, 'wb') as f:
            f.write(pixels)
        lines.append('\t'.join([writer, windows_path(header_path), windows_path(pixel_path),
                                output, str(quality)] + extra))
    list_path = os.path.join(work, 'jobs.txt')
    with open(list_path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    result = subprocess.run([wine_run, tool, windows_path(list_path)], capture_output=True,
                            text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError('write_picture failed (%d): %s' % (result.returncode, result.stderr))
    stages = result.stdout.split()
    if len(stages) != len(jobs):
        raise RuntimeError('expected %d stages, got %r\n%s' % (len(jobs), stages, result.stderr))
    return stages


def png_chunks(data):
    """(type, payload) of each chunk of a PNG file."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'no PNG signature'
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        chunks.append((kind.decode('ascii'), data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks
