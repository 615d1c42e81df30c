#!/usr/bin/python3
# Writes hand-made pictures of every kind with the PNG and JPEG writers, and the palette
# and 32-bit pictures with the BMP writer (under Wine), and checks the files on the host
# with independent decoders: PIL for the pixels, pngcheck for the PNG structure.
#
#   check_decoded.py write_picture.exe tools/wine-run
import io
import struct
import subprocess
import sys
import tempfile

from PIL import Image

from pictures import (BI_BITFIELDS, BI_RGB, BI_RLE4, BI_RLE8, info_header, masks, pad_row,
                      png_chunks, quads, run_writer, windows_path)

PALETTE, RGB, RGBA = 3, 2, 6  # PNG colour types

# A full 8-bit table whose entries differ in every channel.
TABLE256 = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
TABLE16 = [(i * 16, 255 - i * 16, (i * 50) & 255) for i in range(16)]


def bgr_rows(rows):
    """Stored 24-bit rows from rows of (red, green, blue), padded."""
    return b''.join(pad_row(b''.join(bytes((b, g, r)) for r, g, b in row)) for row in rows)


def index_rows(rows):
    return b''.join(pad_row(bytes(row)) for row in rows)


def word_rows(rows):
    return b''.join(pad_row(b''.join(struct.pack('<H', v) for v in row)) for row in rows)


def dword_rows(rows):
    return b''.join(b''.join(struct.pack('<I', v) for v in row) for row in rows)


def lookup(table, rows):
    """Colours of indices; an index past the table is black."""
    return [[table[i] if i < len(table) else (0, 0, 0) for i in row] for row in rows]


def black_up_to(table, highest):
    """The palette written for a table whose rows reach index `highest`."""
    return table + [(0, 0, 0)] * (highest + 1 - len(table))


def case(name, header, pixels, want, color_type, bit_depth=8, plte=None, indices=None,
         adam7=False, png_only=False, grey_jpeg=False):
    """want: the picture's rows top row first, as (red, green, blue[, alpha]).
    plte: the PLTE entries expected; indices: the palette indices expected, top row first.
    Each picture is written as PNG and JPEG, palette and 32-bit pictures also as BMP;
    png_only: as PNG alone. grey_jpeg: the JPEG has one grey component."""
    writers = [('png-adam7' if adam7 else 'png', 'png')]
    if not png_only:
        writers.append(('jpeg', 'jpg'))
        if plte is not None or struct.unpack('<HI', header[14:20]) == (32, BI_RGB):
            writers.append(('bmp', 'bmp'))
    return dict(name=name, header=header, pixels=pixels, want=want, color_type=color_type,
                bit_depth=bit_depth, plte=plte, indices=indices, adam7=adam7, writers=writers,
                grey_jpeg=grey_jpeg)


def build_cases():
    cases = []

    cases.append(case('bgr_1x1_reads_red3_green2_blue1', info_header(1, 1, 24),
                      bytes([1, 2, 3, 0]), [[(3, 2, 1)]], RGB))

    bottom = [(10 * i, 20, 200) for i in range(5)]
    top = [(250, 5 * i, 30) for i in range(5)]
    pixels = bgr_rows([bottom, top])
    assert len(pixels) == 32  # stride 16
    cases.append(case('bgr_width5_stride16', info_header(5, 2, 24), pixels, [top, bottom], RGB))

    memory = [[0, 5, 255], [17, 200, 1]]
    cases.append(case('pal8_3wide_indices_unchanged',
                      info_header(3, 2, 8, clr_used=256) + quads(TABLE256), index_rows(memory),
                      lookup(TABLE256, memory[::-1]), PALETTE, plte=TABLE256,
                      indices=memory[::-1]))

    cases.append(case('pal8_clr_used_0_is_a_full_table',
                      info_header(3, 1, 8, clr_used=0) + quads(TABLE256), index_rows([[9, 8, 7]]),
                      lookup(TABLE256, [[9, 8, 7]]), PALETTE, plte=TABLE256,
                      indices=[[9, 8, 7]]))

    cases.append(case('two_rows_first_png_row_is_second_in_memory', info_header(1, 2, 24),
                      bgr_rows([[(0, 0, 255)], [(255, 0, 0)]]), [[(255, 0, 0)], [(0, 0, 255)]],
                      RGB))

    cases.append(case('top_down_24', info_header(2, -2, 24),
                      bgr_rows([[(1, 2, 3), (4, 5, 6)], [(7, 8, 9), (10, 11, 12)]]),
                      [[(1, 2, 3), (4, 5, 6)], [(7, 8, 9), (10, 11, 12)]], RGB))

    memory = [[1, 2], [3, 4]]
    cases.append(case('top_down_8', info_header(2, -2, 8, clr_used=256) + quads(TABLE256),
                      index_rows(memory), lookup(TABLE256, memory), PALETTE, plte=TABLE256,
                      indices=memory))

    few = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
    memory = [[0, 1, 2, 1], [2, 2, 0, 0]]
    cases.append(case('pal8_fewer_entries_gives_that_many', info_header(4, 2, 8, clr_used=3) +
                      quads(few), index_rows(memory), lookup(few, memory[::-1]), PALETTE,
                      plte=few, indices=memory[::-1]))

    # Indices past the table: the palette grows to the highest index used, with black.
    memory = [[0, 200, 2], [1, 2, 7]]
    cases.append(case('pal8_index_past_table_gets_black_entries',
                      info_header(3, 2, 8, clr_used=3) + quads(few), index_rows(memory),
                      lookup(few, memory[::-1]), PALETTE, plte=black_up_to(few, 200),
                      indices=memory[::-1]))

    two = [(0, 0, 0), (255, 255, 255)]
    bits = [[1, 0, 1, 1, 0, 0, 1, 1, 0, 1], [0, 1, 0, 0, 1, 1, 0, 0, 1, 0]]
    packed = b''.join(pad_row(bytes([int(''.join(map(str, row[:8])), 2),
                                     int(''.join(map(str, row[8:])) + '000000', 2)]))
                      for row in bits)
    cases.append(case('pal1_keeps_bit_depth', info_header(10, 2, 1, clr_used=2) + quads(two),
                      packed, lookup(two, bits[::-1]), PALETTE, bit_depth=1, plte=two,
                      indices=bits[::-1], grey_jpeg=True))

    one = [(10, 200, 30)]
    cases.append(case('pal1_one_entry_and_index_1', info_header(3, 1, 1, clr_used=1) + quads(one),
                      pad_row(bytes([0b01000000])), lookup(one, [[0, 1, 0]]), PALETTE,
                      bit_depth=1, plte=black_up_to(one, 1), indices=[[0, 1, 0]]))

    nibbles = [[1, 15, 3, 0, 9], [14, 2, 7, 8, 5]]
    packed = b''.join(pad_row(bytes([(r[0] << 4) | r[1], (r[2] << 4) | r[3], r[4] << 4]))
                      for r in nibbles)
    cases.append(case('pal4_keeps_bit_depth', info_header(5, 2, 4, clr_used=16) + quads(TABLE16),
                      packed, lookup(TABLE16, nibbles[::-1]), PALETTE, bit_depth=4,
                      plte=TABLE16, indices=nibbles[::-1]))

    five = TABLE16[:5]
    nibbles = [[4, 0, 3, 1], [2, 2, 4, 0]]
    packed = b''.join(pad_row(bytes([(r[0] << 4) | r[1], (r[2] << 4) | r[3]])) for r in nibbles)
    cases.append(case('pal4_fewer_entries', info_header(4, 2, 4, clr_used=5) + quads(five),
                      packed, lookup(five, nibbles[::-1]), PALETTE, bit_depth=4, plte=five,
                      indices=nibbles[::-1]))
    nibbles = [[4, 12, 3, 1], [2, 2, 9, 0]]
    packed = b''.join(pad_row(bytes([(r[0] << 4) | r[1], (r[2] << 4) | r[3]])) for r in nibbles)
    cases.append(case('pal4_index_past_table', info_header(4, 2, 4, clr_used=5) + quads(five),
                      packed, lookup(five, nibbles[::-1]), PALETTE, bit_depth=4,
                      plte=black_up_to(five, 12), indices=nibbles[::-1]))

    # 5-bit 16 scales to 132, 6-bit 32 to 130 (v * 255 / max, rounded).
    row555 = [0x7C00, 0x03E0, 0x001F, 0x4210, 0x0000]
    want555 = [[(255, 0, 0), (0, 255, 0), (0, 0, 255), (132, 132, 132), (0, 0, 0)]]
    cases.append(case('rgb555_16', info_header(5, 1, 16), word_rows([row555]), want555, RGB))
    cases.append(case('bitfields555_16', info_header(5, 1, 16, BI_BITFIELDS) +
                      masks(0x7C00, 0x03E0, 0x001F), word_rows([row555]), want555, RGB))
    cases.append(case('bitfields565_16', info_header(4, 2, 16, BI_BITFIELDS) +
                      masks(0xF800, 0x07E0, 0x001F),
                      word_rows([[0xF800, 0x07E0, 0x001F, 0x8410], [0xFFFF, 0, 0x0841, 0x001F]]),
                      [[(255, 255, 255), (0, 0, 0), (8, 8, 8), (0, 0, 255)],
                       [(255, 0, 0), (0, 255, 0), (0, 0, 255), (132, 130, 132)]], RGB))

    cases.append(case('bgrx_zero_filler_is_rgb', info_header(2, 2, 32),
                      bytes([1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0]),
                      [[(9, 8, 7), (12, 11, 10)], [(3, 2, 1), (6, 5, 4)]], RGB))
    cases.append(case('bgra_alpha_is_rgba', info_header(2, 2, 32),
                      bytes([1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 1]),
                      [[(9, 8, 7, 0), (12, 11, 10, 1)], [(3, 2, 1, 255), (6, 5, 4, 128)]], RGBA))
    cases.append(case('bgra_top_down_alpha', info_header(3, -2, 32),
                      bytes([1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 254, 21, 22, 23, 24]),
                      [[(3, 2, 1, 4), (7, 6, 5, 0), (11, 10, 9, 12)],
                       [(15, 14, 13, 16), (19, 18, 17, 254), (23, 22, 21, 24)]], RGBA))
    cases.append(case('bgra_every_alpha_255', info_header(2, 1, 32),
                      bytes([1, 2, 3, 255, 4, 5, 6, 255]), [[(3, 2, 1, 255), (6, 5, 4, 255)]], RGBA))
    # One fourth byte set among zeros is alpha too: the rest are transparent.
    cases.append(case('bgra_one_alpha_byte_among_zeros', info_header(3, 1, 32),
                      bytes([1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 1]), [[(3, 2, 1, 0), (6, 5, 4, 0), (9, 8, 7, 1)]],
                      RGBA))

    # Straight alpha: kept in PNG, composited over white in JPEG (fully transparent black
    # becomes white there, half-transparent red pink).
    see_through = [[(0, 0, 0, 0)] * 8 + [(255, 0, 0, 128)] * 8 for _ in range(12)] + \
                  [[(0, 0, 255, 255)] * 16 for _ in range(4)]
    stored = b''.join(b''.join(bytes((b, g, r, a)) for r, g, b, a in row) for row in see_through[::-1])
    cases.append(case('bgra_kept_in_png_over_white_in_jpeg', info_header(16, 16, 32), stored,
                      see_through, RGBA))

    cases.append(case('bitfields32_through_masks', info_header(2, 1, 32, BI_BITFIELDS) +
                      masks(0x000000FF, 0x0000FF00, 0x00FF0000),
                      bytes([10, 20, 30, 99, 200, 100, 50, 0]), [[(10, 20, 30), (200, 100, 50)]],
                      RGB))
    cases.append(case('bitfields32_10bit', info_header(2, 1, 32, BI_BITFIELDS) +
                      masks(0x3FF00000, 0x000FFC00, 0x000003FF),
                      dword_rows([[(1023 << 20) | (512 << 10) | 0, (0 << 20) | (1 << 10) | 1023]]),
                      [[(255, 128, 0), (0, 0, 255)]], RGB))

    colors = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
    stream = bytes([3, 1, 1, 2, 0, 0,               # row 0: 1 1 1 2, end of line
                    0, 3, 3, 2, 1, 0,               # row 1: absolute 3 2 1 (padded)
                    0, 2, 0, 1,                     # delta: same column, one row up
                    1, 1, 0, 1])                    # row 2 at x 3: 1; end of bitmap
    memory = [[1, 1, 1, 2], [3, 2, 1, 0], [0, 0, 0, 1]]
    cases.append(case('rle8', info_header(4, 3, 8, BI_RLE8, 4) + quads(colors), stream,
                      lookup(colors, memory[::-1]), PALETTE, plte=colors, indices=memory[::-1]))

    stream = bytes([1, 2, 2, 9, 0, 0,               # row 0: 2 9 9, end of line
                    0, 3, 0, 7, 1, 0,               # row 1: absolute 0 7 1 (padded)
                    0, 1])
    memory = [[2, 9, 9], [0, 7, 1]]
    cases.append(case('rle8_index_past_table', info_header(3, 2, 8, BI_RLE8, 4) + quads(colors),
                      stream, lookup(colors, memory[::-1]), PALETTE,
                      plte=black_up_to(colors, 9), indices=memory[::-1]))

    stream = bytes([5, 1, 0, 0, 1, 2, 1, 3, 0, 1])
    memory = [[1, 1], [2, 3]]
    cases.append(case('rle8_run_past_row_is_clipped', info_header(2, 2, 8, BI_RLE8, 4) +
                      quads(colors), stream, lookup(colors, memory[::-1]), PALETTE, plte=colors,
                      indices=memory[::-1]))

    stream = bytes([2, 1, 0, 6, 3, 3])  # absolute run of 6 with 2 bytes left in the block
    memory = [[1, 1, 3, 3], [0, 0, 0, 0]]
    cases.append(case('rle8_absolute_run_past_block', info_header(4, 2, 8, BI_RLE8, 4) +
                      quads(colors), stream, lookup(colors, memory[::-1]), PALETTE, plte=colors,
                      indices=memory[::-1]))

    stream = bytes([2, 1, 0, 0, 0, 2, 1])  # delta cut short by the end of the block
    memory = [[1, 1, 0], [0, 0, 0]]
    cases.append(case('rle8_delta_past_block', info_header(3, 2, 8, BI_RLE8, 4) +
                      quads(colors), stream, lookup(colors, memory[::-1]), PALETTE, plte=colors,
                      indices=memory[::-1]))

    stream = bytes([2, 1, 0, 2, 0, 9, 1, 2])  # delta far above the top: nothing more drawn
    memory = [[1, 1], [0, 0]]
    cases.append(case('rle8_delta_past_top', info_header(2, 2, 8, BI_RLE8, 4) + quads(colors),
                      stream, lookup(colors, memory[::-1]), PALETTE, plte=colors,
                      indices=memory[::-1]))

    stream = bytes([5, 0x12, 0, 0,                  # row 0: 1 2 1 2 1
                    0, 5, 0x34, 0x53, 0x40, 0,      # row 1: absolute 3 4 5 3 4 (padded)
                    0, 1])
    memory = [[1, 2, 1, 2, 1], [3, 4, 5, 3, 4]]
    cases.append(case('rle4', info_header(5, 2, 4, BI_RLE4, 16) + quads(TABLE16), stream,
                      lookup(TABLE16, memory[::-1]), PALETTE, bit_depth=4, plte=TABLE16,
                      indices=memory[::-1]))

    stream = bytes([0, 7, 0x12])  # absolute run of 7 nibbles with one byte in the block
    memory = [[1, 2, 0, 0]]
    cases.append(case('rle4_absolute_run_past_block', info_header(4, 1, 4, BI_RLE4, 16) +
                      quads(TABLE16), stream, lookup(TABLE16, memory), PALETTE, bit_depth=4,
                      plte=TABLE16, indices=memory))

    # The ramp of 256 greys becomes a one-component JPEG; any other table stays colour.
    ramp = [(i, i, i) for i in range(256)]
    memory = [[(x * 16 + y * 40) & 255 for x in range(16)] for y in range(8)]
    for clr_used in (256, 0):
        cases.append(case('grey_ramp_clr_used_%d_is_grey_jpeg' % clr_used,
                          info_header(16, 8, 8, clr_used=clr_used) + quads(ramp),
                          index_rows(memory), lookup(ramp, memory[::-1]), PALETTE, plte=ramp,
                          indices=memory[::-1], grey_jpeg=True))
    stream = b''.join(bytes([16, y * 30, 0, 0]) for y in range(8)) + bytes([0, 1])
    rle_memory = [[y * 30] * 16 for y in range(8)]
    cases.append(case('grey_ramp_rle8_is_grey_jpeg', info_header(16, 8, 8, BI_RLE8, 256) + quads(ramp),
                      stream, lookup(ramp, rle_memory[::-1]), PALETTE, plte=ramp,
                      indices=rle_memory[::-1], grey_jpeg=True))
    # Any other table of greys, of any order and bit count, is a grey JPEG too; an index past
    # the table is black.
    bits = [[1, 1, 0, 1, 0, 0, 0, 1], [0, 1, 1, 0, 0, 1, 0, 0]]
    packed = b''.join(pad_row(bytes([int(''.join(map(str, row)), 2)])) for row in bits)
    cases.append(case('pal1_white_then_black_is_grey_jpeg',
                      info_header(8, 2, 1, clr_used=2) + quads(two[::-1]), packed,
                      lookup(two[::-1], bits[::-1]), PALETTE, bit_depth=1, plte=two[::-1],
                      indices=bits[::-1], grey_jpeg=True))
    shuffled16 = [((i * 7) % 16 * 17,) * 3 for i in range(16)]
    nibbles = [[(x + 3 * y) & 15 for x in range(16)] for y in range(8)]
    packed16 = b''.join(pad_row(bytes((r[i] << 4) | r[i + 1] for i in range(0, 16, 2))) for r in nibbles)
    cases.append(case('pal4_greys_in_any_order_are_grey_jpeg',
                      info_header(16, 8, 4, clr_used=16) + quads(shuffled16), packed16,
                      lookup(shuffled16, nibbles[::-1]), PALETTE, bit_depth=4, plte=shuffled16,
                      indices=nibbles[::-1], grey_jpeg=True))
    few_greys = [(250 - 5 * i,) * 3 for i in range(40)]
    memory = [[(x * 3 + y * 5) % 48 for x in range(16)] for y in range(8)]
    cases.append(case('pal8_few_greys_index_past_table_is_grey_jpeg',
                      info_header(16, 8, 8, clr_used=40) + quads(few_greys), index_rows(memory),
                      lookup(few_greys, memory[::-1]), PALETTE, plte=black_up_to(few_greys, 47),
                      indices=memory[::-1], grey_jpeg=True))
    grey16 = [(i * 16,) * 3 for i in range(16)]
    stream = b''.join(bytes([16, (y * 2) << 4 | (15 - y), 0, 0]) for y in range(8)) + bytes([0, 1])
    rle4_memory = [[y * 2 if x % 2 == 0 else 15 - y for x in range(16)] for y in range(8)]
    cases.append(case('grey_rle4_is_grey_jpeg', info_header(16, 8, 4, BI_RLE4, 16) + quads(grey16),
                      stream, lookup(grey16, rle4_memory[::-1]), PALETTE, bit_depth=4, plte=grey16,
                      indices=rle4_memory[::-1], grey_jpeg=True))
    almost = ramp[:200] + [(200, 200, 201)] + ramp[201:]
    cases.append(case('grey_table_with_one_entry_off_stays_colour',
                      info_header(16, 8, 8, clr_used=256) + quads(almost), index_rows(memory),
                      lookup(almost, memory[::-1]), PALETTE, plte=almost, indices=memory[::-1]))

    # PNG allows 2^31 - 1 pixels each way; libpng's default limit is a million.
    wide = [[x % 256 for x in range(1000001)]]
    cases.append(case('pal8_1000001_wide', info_header(1000001, 1, 8) + quads(TABLE256),
                      index_rows(wide), lookup(TABLE256, wide), PALETTE, plte=TABLE256,
                      indices=wide, png_only=True))
    tall = [[y % 2] for y in range(1000001)]  # top row first
    cases.append(case('pal1_1000001_tall', info_header(1, 1000001, 1, clr_used=2) + quads(two),
                      b''.join(bytes([row[0] << 7, 0, 0, 0]) for row in tall[::-1]),
                      lookup(two, tall), PALETTE, bit_depth=1, plte=two, indices=tall,
                      png_only=True))

    # Pictures past a few MiB of image data: cut into strips, joined into one stream.
    def texture(x, y, k):
        return ((x * (7 + k) + y * 13) ^ (x * y >> (k + 2)) ^ (y >> 3)) & 255

    width, height = 1500, 1000
    photo = [[(texture(x, y, 0), texture(x, y, 1), texture(x, y, 2)) for x in range(width)]
             for y in range(height)]
    cases.append(case('bgr_in_strips', info_header(width, height, 24), bgr_rows(photo[::-1]),
                      photo, RGB, png_only=True))
    cases.append(case('bgr_top_down_in_strips', info_header(width, -height, 24), bgr_rows(photo),
                      photo, RGB, png_only=True))
    width, height = 1100, 1000
    see_through = [[(texture(x, y, 0), texture(x, y, 1), texture(x, y, 2), texture(x, y, 3))
                    for x in range(width)] for y in range(height)]
    stored = b''.join(b''.join(bytes((b, g, r, a)) for r, g, b, a in row)
                      for row in see_through[::-1])
    cases.append(case('bgra_in_strips', info_header(width, height, 32), stored, see_through,
                      RGBA, png_only=True))
    filled = [[(texture(x, y, 1), texture(x, y, 2), texture(x, y, 0)) for x in range(width)]
              for y in range(1400)]
    stored = b''.join(b''.join(bytes((b, g, r, 0)) for r, g, b in row) for row in filled[::-1])
    cases.append(case('bgrx_zero_filler_in_strips', info_header(width, 1400, 32), stored,
                      filled, RGB, png_only=True))
    width, height = 1500, 1000
    words = [[(texture(x, y, 0) >> 3) << 10 | (texture(x, y, 1) >> 3) << 5 | texture(x, y, 2) >> 3
              for x in range(width)] for y in range(height)]
    scale = [(v * 255 + 15) // 31 for v in range(32)]
    rgb555 = [[(scale[v >> 10 & 31], scale[v >> 5 & 31], scale[v & 31]) for v in row]
              for row in words]
    cases.append(case('rgb555_in_strips', info_header(width, height, 16), word_rows(words[::-1]),
                      rgb555, RGB, png_only=True))
    # RLE8, every row runs of its own lengths and a literal part.
    width, height = 2400, 1800
    stream = bytearray()
    memory = []
    for y in range(height):
        row = []
        x = 0
        while x + 255 + 6 <= width:
            length = 40 + (x * 7 + y * 3) % 200
            value = (x + y) & 255
            stream += bytes([length, value])
            row += [value] * length
            x += length
        literal = [(x * 5 + y + i) & 255 for i in range(width - x)]
        for start in range(0, len(literal), 250):
            piece = literal[start:start + 250]
            if len(piece) < 3:
                for v in piece:
                    stream += bytes([1, v])
            else:
                stream += bytes([0, len(piece)]) + bytes(piece) + (b'\0' if len(piece) % 2 else b'')
        row += literal
        stream += bytes([0, 0])
        memory.append(row)
    stream += bytes([0, 1])
    cases.append(case('rle8_in_strips', info_header(width, height, 8, BI_RLE8, 256) +
                      quads(TABLE256), bytes(stream), lookup(TABLE256, memory[::-1]), PALETTE,
                      plte=TABLE256, indices=memory[::-1], png_only=True))

    grid = [[((x * 28) & 255, (y * 28) & 255, (x * y * 3) & 255) for x in range(9)]
            for y in range(9)]
    cases.append(case('adam7_24', info_header(9, 9, 24), bgr_rows(grid[::-1]), grid, RGB,
                      adam7=True))
    memory = [[(x * 9 + y * 3) & 255 for x in range(9)] for y in range(9)]
    cases.append(case('adam7_pal8', info_header(9, 9, 8, clr_used=256) + quads(TABLE256),
                      index_rows(memory), lookup(TABLE256, memory[::-1]), PALETTE,
                      plte=TABLE256, indices=memory[::-1], adam7=True))
    nibbles = [[(x + y) & 15 for x in range(9)] for y in range(9)]
    packed = b''.join(pad_row(bytes(((r[i] << 4) | (r[i + 1] if i + 1 < 9 else 0))
                                    for i in range(0, 9, 2))) for r in nibbles)
    cases.append(case('adam7_pal4', info_header(9, 9, 4, clr_used=16) + quads(TABLE16),
                      packed, lookup(TABLE16, nibbles[::-1]), PALETTE, bit_depth=4,
                      plte=TABLE16, indices=nibbles[::-1], adam7=True))
    bgrx = [[(x * 20, y * 20, 7) for x in range(9)] for y in range(9)]
    stored = b''.join(b''.join(bytes((b, g, r, 0)) for r, g, b in row) for row in bgrx[::-1])
    cases.append(case('adam7_bgrx_zero_filler', info_header(9, 9, 32), stored, bgrx, RGB,
                      adam7=True))
    # Every row a run of its own index, so each pass expands every row again.
    stream = b''.join(bytes([9, y, 0, 0]) for y in range(9)) + bytes([0, 1])
    memory = [[y] * 9 for y in range(9)]
    cases.append(case('adam7_rle8', info_header(9, 9, 8, BI_RLE8, 256) + quads(TABLE256),
                      stream, lookup(TABLE256, memory[::-1]), PALETTE, plte=TABLE256,
                      indices=memory[::-1], adam7=True))
    return cases


def check_png(c, data, failures):
    def fail(text):
        failures.append('%s (PNG): %s' % (c['name'], text))

    check = subprocess.run(['pngcheck', '-q', '/dev/stdin'], input=data, capture_output=True)
    if check.returncode != 0:
        fail('pngcheck: %s' % check.stdout.decode(errors='replace').strip())
    chunks = png_chunks(data)
    kinds = [k for k, _ in chunks]
    allowed = ['IHDR'] + (['PLTE'] if c['color_type'] == PALETTE else [])
    if kinds[:len(allowed)] != allowed or kinds[-1] != 'IEND' or \
            set(kinds[len(allowed):-1]) != {'IDAT'}:
        fail('chunks %r' % kinds)
    width, height, depth, color_type, _, _, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
    want = c['want']
    ihdr = (width, height, depth, color_type, interlace)
    want_ihdr = (len(want[0]), len(want), c['bit_depth'], c['color_type'], 1 if c['adam7'] else 0)
    if ihdr != want_ihdr:
        fail('IHDR %r, want %r' % (ihdr, want_ihdr))
    if c['plte'] is not None:
        plte = dict(chunks)['PLTE']
        want_plte = b''.join(bytes(e) for e in c['plte'])
        if plte != want_plte:
            fail('PLTE of %d entries, want %d' % (len(plte) // 3, len(c['plte'])))

    image = Image.open(io.BytesIO(data))
    if c['indices'] is not None:
        got = list(image.getdata())
        expected = [i for row in c['indices'] for i in row]
        if got != expected:
            fail('indices %r, want %r' % (got, expected))
    mode = 'RGBA' if len(want[0][0]) == 4 else 'RGB'
    got = list(image.convert(mode).getdata())
    expected = [p for row in want for p in row]
    if got != expected:
        fail('pixels %r, want %r' % (got, expected))


SRGB_SPACE = 0x73524742  # LCS_sRGB, 'sRGB'
LCS_GM_IMAGES = 4


def check_bmp_direct(c, data, fail):
    """32-bit pictures as BMP: with alpha (a 4-tuple wanted) a BITMAPV5HEADER of the same
    picture, BI_BITFIELDS with the alpha mask, sRGB, and PIL reads it as RGBA; without,
    the header and pixels as they were, byte for byte."""
    off_bits, = struct.unpack('<I', data[10:14])
    if len(c['want'][0][0]) == 3:
        if data[14:] != c['header'] + c['pixels']:
            fail('the header or pixels are not the picture\'s own bytes')
        mode = 'RGB'
    else:
        v5 = data[14:14 + 124]
        size, = struct.unpack('<I', v5[:4])
        compression, = struct.unpack('<I', v5[16:20])
        channel_masks = struct.unpack('<IIII', v5[40:56])
        cs_type, = struct.unpack('<I', v5[56:60])
        intent, profile_at, profile_size = struct.unpack('<III', v5[108:120])
        got = (size, compression, channel_masks, cs_type, intent, profile_at, profile_size, off_bits)
        want = (124, BI_BITFIELDS, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), SRGB_SPACE, LCS_GM_IMAGES, 0, 0, 14 + 124)
        if got != want:
            fail('header fields %r, want %r' % (got, want))
        if v5[4:16] != c['header'][4:16] or v5[20:40] != c['header'][20:40]:
            fail('the V5 header does not describe the same picture')
        if data[off_bits:] != c['pixels']:
            fail('pixels moved or changed')
        mode = 'RGBA'
    try:
        image = Image.open(io.BytesIO(data))
        got = list(image.getdata()) if image.mode == mode else None
    except (OSError, ValueError) as error:
        fail('PIL cannot read it: %s' % error)
        return
    expected = [p for row in c['want'] for p in row]
    if got != expected:
        fail('PIL reads %s %r, want %s %r' % (image.mode, list(image.getdata()), mode, expected))


def check_bmp(c, data, failures):
    """Palette pictures as BMP: the offsets match the table, the table covers every index,
    and PIL reads the uncompressed ones; 32-bit BI_RGB ones as check_bmp_direct says."""
    def fail(text):
        failures.append('%s (BMP): %s' % (c['name'], text))

    if data[:2] != b'BM' or struct.unpack('<I', data[2:6])[0] != len(data):
        fail('no BM signature or bfSize differs from the file')
        return
    if c['plte'] is None:
        check_bmp_direct(c, data, fail)
        return
    off_bits, header_size = struct.unpack('<II', data[10:18])
    bit_count, = struct.unpack('<H', data[28:30])
    clr_used, = struct.unpack('<I', data[46:50])
    colors = clr_used or 1 << bit_count
    if off_bits != 14 + header_size + 4 * colors:
        fail('bfOffBits %d for a %d-byte header and %d colours' % (off_bits, header_size, colors))
    highest = max(i for row in c['indices'] for i in row)
    if highest >= colors:
        fail('index %d past a table of %d' % (highest, colors))
    table = data[14 + header_size:off_bits]
    want_table = quads(c['plte'])
    if table[:len(want_table)] != want_table or len(table) < len(want_table):
        fail('colour table %s, want %s' % (table.hex(), want_table.hex()))
    if struct.unpack('<I', data[30:34])[0] != BI_RGB:
        return  # the stream is the plug-in's, byte for byte; PIL's RLE reading is unreliable
    try:
        got = list(Image.open(io.BytesIO(data)).convert('RGB').getdata())
    except (OSError, ValueError) as error:
        fail('PIL cannot read it: %s' % error)
        return
    expected = [p for row in c['want'] for p in row]
    if got != expected:
        fail('pixels %r, want %r' % (got, expected))


def over_white(pixel):
    """A pixel as JPEG shows it: (red, green, blue), with any alpha composited over white."""
    if len(pixel) == 3:
        return pixel
    alpha = pixel[3]
    return tuple((c * alpha + 255 * (255 - alpha) + 127) // 255 for c in pixel[:3])


def jpeg_sampling(quality, grey):
    """(h, v) of each component: one grey one, 4:4:4 from quality 90 on, 4:2:0 below."""
    if grey:
        return [(1, 1)]
    return [(1, 1)] * 3 if quality >= 90 else [(2, 2), (1, 1), (1, 1)]


def jpeg_reference(want, quality, grey):
    """The wanted picture through the host's JPEG encoder with the same settings."""
    image = Image.new('RGB', (len(want[0]), len(want)))
    image.putdata([over_white(p) for row in want for p in row])
    if grey:
        image = image.convert('L')
    out = io.BytesIO()
    image.save(out, 'JPEG', quality=quality, subsampling=0 if quality >= 90 else 2)
    return Image.open(io.BytesIO(out.getvalue())).convert('RGB')


def mean_abs_error(a, b):
    total = count = 0
    for p, q in zip(a, b):
        for x, y in zip(p, q):
            total += abs(x - y)
            count += 1
    return total / count


def check_jpeg(name, data, want, quality, failures, direct_tolerance=None, grey=False):
    def fail(text):
        failures.append('%s (JPEG): %s' % (name, text))

    image = Image.open(io.BytesIO(data))
    if image.format != 'JPEG' or 'jfif' not in image.info:
        fail('not a JFIF file')
    if image.info.get('progressive') or image.info.get('progression'):
        fail('progressive')
    if b'\xff\xc0' not in data or b'\xff\xc2' in data or b'\xff\xc1' in data:
        fail('not baseline (SOF0)')
    sampling = [(h, v) for _, h, v, _ in image.layer]
    if image.mode != ('L' if grey else 'RGB') or sampling != jpeg_sampling(quality, grey):
        fail('%s, sampling %r, want %r' % (image.mode, sampling, jpeg_sampling(quality, grey)))
    if image.size != (len(want[0]), len(want)):
        fail('size %r' % (image.size,))
        return
    got = list(image.convert('RGB').getdata())
    reference = list(jpeg_reference(want, quality, grey).getdata())
    error = mean_abs_error(got, reference)
    if error > 1.5:
        fail('mean error %.2f against the host encoder\'s picture' % error)
    if direct_tolerance is not None:
        error = mean_abs_error(got, [over_white(p) for row in want for p in row])
        if error > direct_tolerance:
            fail('mean error %.2f against the source pixels' % error)
    return image


def main():
    tool, wine_run = sys.argv[1], sys.argv[2]
    cases = build_cases()

    # A smooth picture for a direct comparison, and quality reaching the file.
    gradient = [[(x * 4, y * 5, 128) for x in range(64)] for y in range(48)]
    extra_jpeg = [('jpeg_gradient_q90', info_header(64, 48, 24), bgr_rows(gradient[::-1]),
                   gradient, 90, 3.0),
                  ('jpeg_gradient_q89', info_header(64, 48, 24), bgr_rows(gradient[::-1]),
                   gradient, 89, 3.0),
                  ('jpeg_gradient_q50', info_header(64, 48, 24), bgr_rows(gradient[::-1]),
                   gradient, 50, 5.0)]
    want_dc = {90: 3, 89: 4, 50: 16}  # first luminance quantizer of libjpeg's scaled table

    failures = []
    with tempfile.TemporaryDirectory() as work:
        jobs, written = [], []
        for i, c in enumerate(cases):
            for writer, suffix in c['writers']:
                path = '%s/%d.%s' % (work, i, suffix)
                jobs.append((writer, c['header'], c['pixels'], windows_path(path), 90))
                written.append((c, suffix, path))
        for i, (_, header, pixels, _, quality, _) in enumerate(extra_jpeg):
            jobs.append(('jpeg', header, pixels, windows_path('%s/x%d.jpg' % (work, i)), quality))
        stages = run_writer(tool, wine_run, work, jobs)

        for (c, suffix, path), stage in zip(written, stages):
            if stage != 'Success':
                failures.append('%s (%s): stage %s' % (c['name'], suffix, stage))
                continue
            with open(path, 'rb') as f:
                data = f.read()
            if suffix == 'png':
                check_png(c, data, failures)
            elif suffix == 'bmp':
                check_bmp(c, data, failures)
            else:
                check_jpeg(c['name'], data, c['want'], 90, failures, grey=c['grey_jpeg'])
        first_extra = len(written)
        for i, (name, _, _, want, quality, tolerance) in enumerate(extra_jpeg):
            if stages[first_extra + i] != 'Success':
                failures.append('%s: stage %s' % (name, stages[first_extra + i]))
                continue
            with open('%s/x%d.jpg' % (work, i), 'rb') as f:
                data = f.read()
            image = check_jpeg(name, data, want, quality, failures, tolerance)
            if image is not None and image.quantization[0][0] != want_dc[quality]:
                failures.append('%s: luminance DC quantizer %d, want %d' %
                                (name, image.quantization[0][0], want_dc[quality]))

    for failure in failures:
        print('FAIL', failure)
    print('%d pictures checked, %d failures' % (len(cases) + len(extra_jpeg), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
