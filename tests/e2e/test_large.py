"""End-to-end cases of pelmora.exe: pictures near the size limits. A 16000x12000 photo is
converted (the plug-in's block, the host's copy and the writer all hold it), and a picture
whose DIB cannot fit the host's memory is named with the memory message, not as an
unsupported file."""

import io
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from PIL import Image, ImageChops, ImageStat  # noqa: E402
from run_cases import (Case, Row, box, finished, job_text, output_dialog, run_table)  # noqa: E402

WIDTH, HEIGHT = 16000, 12000
Image.MAX_IMAGE_PIXELS = None  # the pictures here are large on purpose


def large_photo():
    """A smooth 16000x12000 picture: gradients that JPEG keeps well."""
    horizontal = Image.linear_gradient("L").rotate(90).resize((WIDTH, HEIGHT))
    vertical = Image.linear_gradient("L").resize((WIDTH, HEIGHT))
    return Image.merge("RGB", (horizontal, vertical, ImageChops.invert(horizontal)))


def write_large_jpeg(path):
    large_photo().save(path, "JPEG", quality=90)


def same_as_decoded_source(path):
    """The output has the photo's size and, pixel for pixel, what PIL decodes from the
    input within a JPEG decoder's rounding."""
    source_path = path.parent / "src" / "large.jpg"
    with Image.open(source_path) as source, Image.open(path) as got:
        if got.size != (WIDTH, HEIGHT):
            return ["size %s, want %s" % (got.size, (WIDTH, HEIGHT))]
        difference = ImageChops.difference(source.convert("RGB"), got.convert("RGB"))
        worst = max(high for _, high in difference.getextrema())
        mean = max(ImageStat.Stat(difference).mean)
        if worst > 8 or mean > 1.0:
            return ["pixels differ from the source: worst %d, mean %.2f" % (worst, mean)]
    return []


def jpeg_claiming(width, height):
    """A small JPEG whose frame header claims `width` x `height`: its DIB cannot be held."""
    out = io.BytesIO()
    Image.new("RGB", (16, 16), (90, 120, 150)).save(out, "JPEG", quality=90)
    data = bytearray(out.getvalue())
    frame = data.index(b"\xff\xc0")
    data[frame + 5:frame + 9] = struct.pack(">HH", height, width)
    return bytes(data)


ROWS = [
    Row(Case("lg_16000x12000_jpeg_to_bmp", job=job_text([{"ConvertTo": "BMP", "files": ["src\\large.jpg"]}]),
             files={"src/large.jpg": write_large_jpeg}, timeout=600),
        [output_dialog(), finished()], 0, {"large.bmp": same_as_decoded_source}),
    Row(Case("lg_past_the_hosts_memory", job=job_text([{"ConvertTo": "PNG", "files": ["src\\huge.jpg"]}]),
             files={"src/huge.jpg": jpeg_claiming(60000, 60000)}),
        [output_dialog(), box("{case}\\src\\huge.jpg:\nメモリが足りないため変換できません。")], 1),
]

if __name__ == "__main__":
    sys.exit(run_table("large pictures", ROWS, workers=2))
