#!/usr/bin/python3
# Writes pictures with metadata (EXIF made by exiftool, ICC profiles from LittleCMS through
# PIL, XMP and IPTC blocks) with every writer under Wine, and reads each file back on the
# host with independent readers: exiftool for the tags and the profile's bytes, PIL for
# the profile, the pixels and (through ImageCms, which is LittleCMS) the sRGB colours,
# pngcheck for the PNG structure.
#
#   check_metadata.py write_picture.exe tools/wine-run
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageCms

from pictures import info_header, pad_row, png_chunks, quads, run_writer, windows_path

WIDTH, HEIGHT = 24, 16


def photo_rows():
    """A picture of smooth, saturated colours, top row first, as (red, green, blue)."""
    return [[((x * 11) % 256, (y * 16 + 40) % 256, (255 - x * 9) % 256) for x in range(WIDTH)]
            for y in range(HEIGHT)]


def bgr_block(rows):
    return b''.join(pad_row(b''.join(bytes((b, g, r)) for r, g, b in row)) for row in rows[::-1])


def bgra_block(rows, alpha):
    return b''.join(b''.join(bytes((b, g, r, alpha(x, y))) for x, (r, g, b) in enumerate(row))
                    for y, row in reversed(list(enumerate(rows))))


def srgb_profile():
    return ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()


def with_private_tag(icc, size, rename_desc=False):
    """The profile with a private 'data' tag of `size` bytes added (to make it span several
    JPEG segments); rename_desc: its description tag renamed away, so it has no name."""
    count = struct.unpack('>I', icc[128:132])[0]
    entries = [list(struct.unpack('>4sII', icc[132 + 12 * i:144 + 12 * i])) for i in range(count)]
    for entry in entries:
        entry[1] += 12
        if rename_desc and entry[0] == b'desc':
            entry[0] = b'zdsc'
    data = b'data' + bytes(8) + bytes((i * 7) & 255 for i in range(size))
    end = len(icc) + 12
    end += -end % 4
    entries.append([b'zpad', end, len(data)])
    body = icc[132 + 12 * count:]
    table = struct.pack('>I', count + 1) + b''.join(struct.pack('>4sII', *e) for e in entries)
    profile = icc[:128] + table + body
    profile += bytes(end - len(profile)) + data
    profile = struct.pack('>I', len(profile)) + profile[4:84] + bytes(16) + profile[100:]
    return profile


def make_exif(work, orientation=6, thumbnail=True):
    """An EXIF block (TIFF structure) made by exiftool in a small JPEG: date, camera, GPS,
    orientation, pixel dimensions and a thumbnail (IFD1)."""
    path = os.path.join(work, 'exif_source.jpg')
    Image.new('RGB', (HEIGHT, WIDTH), (90, 120, 150)).save(path)
    args = ['exiftool', '-q', '-overwrite_original', '-n',
            '-DateTimeOriginal=2021:07:04 12:34:56', '-Make=Pelmora Optics', '-Model=Test Camera 7',
            '-GPSLatitude=35.6586', '-GPSLatitudeRef=N', '-GPSLongitude=139.7454',
            '-GPSLongitudeRef=E', '-Orientation=%d' % orientation,
            '-ExifImageWidth=%d' % HEIGHT, '-ExifImageHeight=%d' % WIDTH]
    if thumbnail:
        thumb = os.path.join(work, 'thumb.jpg')
        Image.new('RGB', (8, 12), (200, 10, 10)).save(thumb)
        args.append('-ThumbnailImage<=' + thumb)
    subprocess.run(args + [path], check=True)
    return app_segments(open(path, 'rb').read(), 0xE1, b'Exif\0\0')[0]


def big_exif():
    """A valid TIFF structure too large for one JPEG segment: a Make of 70000 bytes."""
    make = b'M' * 69999 + b'\0'
    return b'II*\0' + struct.pack('<IHHHII', 8, 1, 0x010F, 2, len(make), 26) + struct.pack('<I', 0) + make


def make_xmp(rating, padding=0):
    return ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
            'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
            'rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="%d"/>'
            '</rdf:RDF></x:xmpmeta>%s<?xpacket end="w"?>' % (rating, ' ' * padding)).encode('utf-8')


def make_iptc(caption):
    dataset = b'\x1c\x02\x78' + struct.pack('>H', len(caption)) + caption
    dataset += b'\0' * (len(dataset) % 2)
    return b'Photoshop 3.0\0' + b'8BIM' + struct.pack('>H', 0x0404) + b'\0\0' + \
        struct.pack('>I', len(dataset)) + dataset


def app_segments(data, marker, prefix):
    """Payloads (without `prefix`) of the JPEG's APPn segments that start with it."""
    found, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        length = struct.unpack('>H', data[at + 2:at + 4])[0]
        payload = data[at + 4:at + 2 + length]
        if data[at + 1] == marker and payload.startswith(prefix):
            found.append(payload[len(prefix):])
        at += 2 + length
    return found


def profile_tag(icc, signature):
    count = struct.unpack('>I', icc[128:132])[0]
    for i in range(count):
        tag, offset, size = struct.unpack('>4sII', icc[132 + 12 * i:144 + 12 * i])
        if tag == signature:
            return icc[offset:offset + size]
    raise KeyError(signature)


def s15(data, count):
    return [v / 65536 for v in struct.unpack('>%di' % count, data[8:8 + 4 * count])]


def device_primary(icc, signature):
    """A colorant's chromaticity under the profile's own white: its D50 XYZ taken back
    through the inverse of the 'chad' adaptation."""
    x, y, z = s15(profile_tag(icc, signature), 3)
    m = s15(profile_tag(icc, b'chad'), 9)
    a, b, c, d, e, f, g, h, i = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    inverse = [(e * i - f * h), -(b * i - c * h), (b * f - c * e),
               -(d * i - f * g), (a * i - c * g), -(a * f - c * d),
               (d * h - e * g), -(a * h - b * g), (a * e - b * d)]
    X, Y, Z = [sum(inverse[3 * r + k] / det * v for k, v in enumerate((x, y, z))) for r in range(3)]
    return X / (X + Y + Z), Y / (X + Y + Z)


def exiftool(path, *tags):
    out = subprocess.run(['exiftool', '-j', '-n', '-G1'] + list(tags) + [path],
                         capture_output=True, check=True, text=True).stdout
    import json
    return json.loads(out)[0]


def exiftool_profile(path):
    return subprocess.run(['exiftool', '-b', '-ICC_Profile', path], capture_output=True,
                          check=True).stdout


def main():
    tool, wine_run = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        rows = photo_rows()
        header24, pixels24 = info_header(WIDTH, HEIGHT, 24), bgr_block(rows)

        def block_file(name, data):
            path = os.path.join(work, name)
            with open(path, 'wb') as f:
                f.write(data)
            return windows_path(path)

        exif = make_exif(work)
        big_icc = with_private_tag(srgb_profile(), 150000)
        nameless_icc = with_private_tag(srgb_profile(), 16, rename_desc=True)
        xmp = make_xmp(4)
        iptc = make_iptc(b'A caption from the newsroom')
        fields = {
            'exif': 'exif=' + block_file('photo.exif', exif),
            'big_exif': 'exif=' + block_file('big.exif', big_exif()),
            'icc': 'icc=' + block_file('big.icc', big_icc),
            'nameless_icc': 'icc=' + block_file('nameless.icc', nameless_icc),
            'xmp': 'xmp=' + block_file('photo.xmp', xmp),
            'big_xmp': 'xmp=' + block_file('big.xmp', make_xmp(2, 70000)),
            'iptc': 'iptc=' + block_file('photo.iptc', iptc),
        }
        every = [fields[k] for k in ('exif', 'icc', 'xmp', 'iptc')]

        # name, writer, fields, check(path, data)
        cases = []

        def expect_photo_tags(got, fail, orientation, thumbnail):
            want = {'ExifIFD:DateTimeOriginal': '2021:07:04 12:34:56', 'IFD0:Make': 'Pelmora Optics',
                    'IFD0:Model': 'Test Camera 7', 'IFD0:Orientation': orientation}
            for tag, value in want.items():
                if got.get(tag) != value:
                    fail('%s is %r, want %r' % (tag, got.get(tag), value))
            if abs(got.get('GPS:GPSLatitude', 0) - 35.6586) > 1e-4 or \
                    abs(got.get('GPS:GPSLongitude', 0) - 139.7454) > 1e-4:
                fail('GPS %r %r' % (got.get('GPS:GPSLatitude'), got.get('GPS:GPSLongitude')))
            if ('IFD1:ThumbnailImage' in got) != thumbnail:
                fail('thumbnail %s' % ('missing' if thumbnail else 'still there'))

        def check_turned(path, data, fail):
            got = exiftool(path, '-a', '-b', '-EXIF:all')
            expect_photo_tags(got, fail, 1, False)
            size = (got.get('ExifIFD:ExifImageWidth'), got.get('ExifIFD:ExifImageHeight'))
            if size != (WIDTH, HEIGHT):
                fail('ExifImageWidth/Height %r, want %r' % (size, (WIDTH, HEIGHT)))

        def check_all_blocks(path, data, fail):
            if exiftool_profile(path) != big_icc:
                fail('ICC profile not the one given')
            got = exiftool(path, '-XMP:Rating', '-IPTC:Caption-Abstract')
            if got.get('XMP-xmp:Rating') != 4:
                fail('XMP Rating %r' % got.get('XMP-xmp:Rating'))

        for writer in ('jpeg', 'png'):
            cases.append(('%s_turned_exif_says_upright' % writer, writer, [fields['exif'], 'turned'],
                          check_turned))
            cases.append(('%s_exif_kept_as_is' % writer, writer, [fields['exif']],
                          lambda p, d, fail: expect_photo_tags(exiftool(p, '-a', '-b', '-EXIF:all'),
                                                               fail, 6, True)))
            cases.append(('%s_every_block' % writer, writer, every, check_all_blocks))

        def check_jpeg_segments(path, data, fail):
            icc = app_segments(data, 0xE2, b'ICC_PROFILE\0')
            if [p[:2] for p in icc] != [bytes([1, 3]), bytes([2, 3]), bytes([3, 3])]:
                fail('ICC segments numbered %r' % [p[:2] for p in icc])
            if any(len(p) - 2 > 65519 for p in icc):
                fail('an ICC segment over 65519 bytes')
            if app_segments(data, 0xED, b'') != [iptc]:
                fail('APP13 not the IPTC block given')
            if app_segments(data, 0xE1, b'http://ns.adobe.com/xap/1.0/\0') != [xmp]:
                fail('XMP segment not the packet given')
            got = exiftool(path, '-IPTC:Caption-Abstract')
            if got.get('IPTC:Caption-Abstract') != 'A caption from the newsroom':
                fail('IPTC caption %r' % got.get('IPTC:Caption-Abstract'))
        cases.append(('jpeg_segments_split_and_numbered', 'jpeg', every, check_jpeg_segments))

        def check_too_big_left_out(path, data, fail):
            if app_segments(data, 0xE1, b'Exif\0\0') or app_segments(data, 0xE1, b'http://ns.adobe.com/xap/1.0/\0'):
                fail('a block over a segment\'s room was written')
            if exiftool_profile(path) != big_icc:
                fail('the profile went with the blocks left out')
        cases.append(('jpeg_exif_and_xmp_over_a_segment_left_out', 'jpeg',
                      [fields['big_exif'], fields['big_xmp'], fields['icc']], check_too_big_left_out))

        def check_png_chunks(path, data, fail, want_name='sRGB built-in'):
            kinds = [k for k, _ in png_chunks(data)]
            if kinds[:2] != ['IHDR', 'iCCP'] or kinds.index('IDAT') < max(kinds.index(k) for k in ('eXIf', 'iTXt')):
                fail('chunk order %r' % kinds)
            name = dict(png_chunks(data))['iCCP'].split(b'\0')[0].decode('latin-1')
            if name != want_name:
                fail('iCCP named %r, want %r' % (name, want_name))
            if Image.open(path).info.get('icc_profile') != (big_icc if want_name == 'sRGB built-in' else nameless_icc):
                fail('PIL reads another profile')
            itxt = dict(png_chunks(data))['iTXt']
            if itxt != b'XML:com.adobe.xmp\0\0\0\0\0' + xmp:
                fail('iTXt is not the uncompressed packet')
            check = subprocess.run(['pngcheck', '-q', path], capture_output=True, text=True)
            if check.returncode != 0:
                fail('pngcheck: %s' % check.stdout.strip())
        cases.append(('png_chunks_in_place', 'png', every, check_png_chunks))
        cases.append(('png_profile_without_name', 'png',
                      [fields['exif'], fields['nameless_icc'], fields['xmp']],
                      lambda p, d, fail: check_png_chunks(p, d, fail, 'ICC profile')))
        cases.append(('png_adam7_every_block', 'png-adam7', every, check_all_blocks))

        def check_png_made_profile(want_name, want_red):
            def check(path, data, fail):
                chunks = dict(png_chunks(data))
                if want_name is None:
                    if 'iCCP' in chunks:
                        fail('a profile was made')
                    return
                name = chunks.get('iCCP', b'').split(b'\0')[0].decode('latin-1')
                if name != want_name:
                    fail('iCCP named %r, want %r' % (name, want_name))
                icc = Image.open(path).info['icc_profile']
                ImageCms.ImageCmsProfile(io.BytesIO(icc))  # LittleCMS reads it
                red = device_primary(icc, b'rXYZ')
                if abs(red[0] - want_red[0]) > 0.002 or abs(red[1] - want_red[1]) > 0.002:
                    fail('red primary %r, want %r' % (red, want_red))
            return check
        for codes, name, red in [('12,13', 'Display P3', (0.680, 0.320)),
                                 ('9,14', 'BT.2020, BT.2020 transfer', (0.708, 0.292)),
                                 ('1,1', 'BT.709, BT.709 transfer', (0.640, 0.330)),
                                 ('1,13', None, None),   # sRGB itself
                                 ('9,16', None, None),   # PQ: not modelled
                                 ('2,13', None, None)]:  # unspecified primaries
            cases.append(('png_profile_from_codes_%s' % codes.replace(',', '_'), 'png',
                          ['nclx=' + codes], check_png_made_profile(name, red)))

        jobs, names = [], []
        for name, writer, extra, _ in cases:
            out = os.path.join(work, name + ('.jpg' if writer == 'jpeg' else '.png'))
            jobs.append((writer, header24, pixels24, windows_path(out), 90, extra))
            names.append(out)
        stages = run_writer(tool, wine_run, work, jobs)
        for (name, writer, extra, check), stage, out in zip(cases, stages, names):
            def fail(text, name=name):
                failures.append('%s: %s' % (name, text))
            if stage != 'Success':
                fail('stage %s' % stage)
                continue
            check(out, open(out, 'rb').read(), fail)

        failures += check_bmp(tool, wine_run, work, header24, pixels24, rows, big_icc, fields)
        failures += check_no_metadata_same_bytes(tool, wine_run, work, fields)
        failures += check_grey_and_alpha(tool, wine_run, work, block_file, srgb_profile())
        failures += check_srgb(tool, wine_run, work, rows, big_icc)

    for failure in failures:
        print('FAIL', failure)
    if failures:
        return 1
    print('all metadata cases pass')
    return 0


def check_bmp(tool, wine_run, work, header, pixels, rows, icc, fields):
    failures = []
    plain = os.path.join(work, 'plain.bmp')
    profiled = os.path.join(work, 'profiled.bmp')
    exif_only = os.path.join(work, 'exif_only.bmp')
    run_writer(tool, wine_run, work, [('bmp', header, pixels, windows_path(plain), 0),
                                      ('bmp', header, pixels, windows_path(profiled), 0, [fields['icc']]),
                                      ('bmp', header, pixels, windows_path(exif_only), 0,
                                       [fields['exif'], fields['xmp']])])
    data = open(profiled, 'rb').read()
    size, off_bits = struct.unpack('<I', data[2:6])[0], struct.unpack('<I', data[10:14])[0]
    v5 = data[14:14 + 124]
    bv5_size = struct.unpack('<I', v5[:4])[0]
    cs_type, = struct.unpack('<I', v5[56:60])
    intent, profile_at, profile_size = struct.unpack('<III', v5[108:120])
    if bv5_size != 124 or cs_type != 0x4D424544 or off_bits != 14 + 124 or size != len(data):
        failures.append('bmp_v5: size %d, CSType %#x, bfOffBits %d, bfSize %d of %d'
                        % (bv5_size, cs_type, off_bits, size, len(data)))
    if data[14 + profile_at:14 + profile_at + profile_size] != icc or profile_at != 124 + len(pixels):
        failures.append('bmp_v5: the profile is not after the pixels where bV5ProfileData says')
    if intent != 4:  # LCS_GM_IMAGES: the profile's perceptual intent
        failures.append('bmp_v5: intent %d' % intent)
    if data[off_bits:off_bits + len(pixels)] != pixels:
        failures.append('bmp_v5: pixels moved or changed')
    if list(Image.open(profiled).convert('RGB').getdata()) != [p for row in rows for p in row]:
        failures.append('bmp_v5: PIL reads other pixels')
    if open(exif_only, 'rb').read() != open(plain, 'rb').read():
        failures.append('bmp_without_profile: not the bytes of a BMP without metadata')
    return failures


def grey_profile():
    """A small grey display profile: its header says GRAY, its one curve is gamma 2.2."""
    curve = b'curv' + bytes(4) + struct.pack('>IH', 1, 0x0233) + bytes(2)
    point = b'XYZ ' + bytes(4) + struct.pack('>iii', 63190, 65536, 54061)
    tags = [(b'kTRC', curve), (b'wtpt', point)]
    offset = 128 + 4 + 12 * len(tags)
    table, body = struct.pack('>I', len(tags)), b''
    for signature, data in tags:
        table += struct.pack('>4sII', signature, offset + len(body), len(data))
        body += data + bytes(-len(data) % 4)
    size = 128 + len(table) + len(body)
    header = struct.pack('>I4sI4s4s4s', size, b'lcms', 0x02100000, b'mntr', b'GRAY', b'XYZ ')
    header += bytes(12) + b'acsp' + bytes(24) + struct.pack('>iii', 63190, 65536, 54061)
    header += bytes(128 - len(header))
    return header + table + body


def check_grey_and_alpha(tool, wine_run, work, block_file, rgb_icc):
    """A grey palette written as JPEG is one grey component with a grey profile; an RGB
    profile keeps it in colour, with the profile. A 32-bit picture with alpha and a
    profile is a BMP with the profile embedded and the alpha mask, read as RGBA."""
    failures = []
    greys = [(i * 17,) * 3 for i in range(16)]
    indices = [[(x + y) % 16 for x in range(WIDTH)] for y in range(HEIGHT)]
    header8 = info_header(WIDTH, HEIGHT, 8, clr_used=16) + quads(greys)
    pixels8 = b''.join(pad_row(bytes(row)) for row in indices[::-1])
    grey_icc = grey_profile()
    grey_field = 'icc=' + block_file('grey.icc', grey_icc)
    rgb_field = 'icc=' + block_file('rgb.icc', rgb_icc)
    alpha = lambda x, y: (x * 10 + y * 3) & 255
    rows = photo_rows()
    header32, pixels32 = info_header(WIDTH, HEIGHT, 32), bgra_block(rows, alpha)
    # name, writer, header, pixels, fields, the mode and profile PIL finds
    cases = [('grey_palette_no_profile.jpg', 'jpeg', header8, pixels8, [], 'L', None),
             ('grey_palette_grey_profile.jpg', 'jpeg', header8, pixels8, [grey_field], 'L', grey_icc),
             ('grey_palette_rgb_profile.jpg', 'jpeg', header8, pixels8, [rgb_field], 'RGB', rgb_icc),
             ('alpha_rgb_profile.bmp', 'bmp', header32, pixels32, [rgb_field], 'RGBA', rgb_icc)]
    jobs = [(writer, header, pixels, windows_path(os.path.join(work, name)), 90, extra)
            for name, writer, header, pixels, extra, _, _ in cases]
    stages = run_writer(tool, wine_run, work, jobs)
    for (name, writer, _, pixels, _, mode, icc), stage in zip(cases, stages):
        path = os.path.join(work, name)
        if stage != 'Success':
            failures.append('%s: stage %s' % (name, stage))
            continue
        image = Image.open(path)
        found_icc = image.info.get('icc_profile') if writer == 'jpeg' else icc  # PIL reads no BMP profile
        if image.mode != mode or found_icc != icc:
            failures.append('%s: %s with %s profile, want %s with %s' % (
                name, image.mode, 'a' if found_icc else 'no', mode, 'one' if icc else 'none'))
        if writer == 'jpeg':
            got = list(image.convert('L').getdata())
            want = [greys[i][0] for row in indices for i in row]
            if max(abs(a - b) for a, b in zip(got, want)) > 8:
                failures.append('%s: other greys' % name)
        else:
            data = open(path, 'rb').read()
            compression, = struct.unpack('<I', data[14 + 16:14 + 20])
            alpha_mask, cs_type = struct.unpack('<II', data[14 + 52:14 + 60])
            profile_at, profile_size = struct.unpack('<II', data[14 + 112:14 + 120])
            if (compression, alpha_mask, cs_type) != (3, 0xFF000000, 0x4D424544):
                failures.append('%s: compression %d, alpha mask %#x, CSType %#x' % (name, compression, alpha_mask,
                                                                                    cs_type))
            if data[14 + profile_at:14 + profile_at + profile_size] != icc or profile_at != 124 + len(pixels):
                failures.append('%s: the profile is not after the pixels where bV5ProfileData says' % name)
            want = [p + (alpha(x, y),) for y, row in enumerate(rows) for x, p in enumerate(row)]
            if list(image.getdata()) != want:
                failures.append('%s: PIL reads other pixels or alpha' % name)
    return failures


def check_no_metadata_same_bytes(tool, wine_run, work, fields):
    """An empty metadata record, and none at all, give the same file for every writer and
    kind of picture; for a BMP, blocks it has no place for change nothing either."""
    failures = []
    pictures = [('bgr', info_header(5, 3, 24), bytes(range(48))),
                ('pal8', info_header(4, 2, 8, clr_used=3) + quads([(1, 2, 3), (40, 50, 60), (7, 8, 9)]),
                 bytes([0, 1, 2, 1, 2, 2, 0, 0])),
                ('bgra', info_header(2, 2, 32), bytes([1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 1]))]
    jobs, outs = [], []
    for name, header, pixels in pictures:
        for writer, ext in (('bmp', 'bmp'), ('png', 'png'), ('png-adam7', 'png'), ('jpeg', 'jpg')):
            pair = []
            for variant, extra in (('none', None), ('empty', ['empty'])):
                out = os.path.join(work, 'same_%s_%s_%s.%s' % (name, writer, variant, ext))
                jobs.append((writer, header, pixels, windows_path(out), 85) + ((extra,) if extra else ()))
                pair.append(out)
            outs.append(('%s_%s' % (name, writer), pair))
    run_writer(tool, wine_run, work, jobs)
    for name, (none, empty) in outs:
        if open(none, 'rb').read() != open(empty, 'rb').read():
            failures.append('no_metadata_%s: empty metadata changed the bytes' % name)
    return failures


def check_srgb(tool, wine_run, work, rows, big_icc):
    """Colours converted to sRGB agree with LittleCMS's own transform through PIL (perceptual,
    black point compensation) within one level; no profile is embedded afterwards."""
    failures = []
    header24, pixels24 = info_header(WIDTH, HEIGHT, 24), bgr_block(rows)
    alpha = lambda x, y: (x * 10 + y) & 255
    header32, pixels32 = info_header(WIDTH, HEIGHT, 32), bgra_block(rows, alpha)
    table = [row[0] for row in rows] + [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0), (255, 255, 255)]
    indices = [[(x + y) % len(table) for x in range(WIDTH)] for y in range(HEIGHT)]
    header8 = info_header(WIDTH, HEIGHT, 8, clr_used=len(table)) + quads(table)
    pixels8 = b''.join(pad_row(bytes(row)) for row in indices[::-1])

    made = os.path.join(work, 'p3_profile.png')
    run_writer(tool, wine_run, work, [('png', header24, pixels24, windows_path(made), 0, ['nclx=12,13'])])
    p3 = Image.open(made).info['icc_profile']
    cases = [('bgr_display_p3', header24, pixels24, rows, None, ['nclx=12,13', 'srgb'], p3),
             ('bgra_display_p3_alpha_kept', header32, pixels32, rows, alpha, ['nclx=12,13', 'srgb'], p3),
             ('pal8_table_converted', header8, pixels8, [[table[i] for i in row] for row in indices], None,
              ['nclx=12,13', 'srgb'], p3),
             ('bgr_big_srgb_profile', header24, pixels24, rows, None,
              ['icc=' + windows_path(os.path.join(work, 'big.icc')), 'srgb'], big_icc)]
    jobs, outs = [], []
    for name, header, pixels, _, _, extra, _ in cases:
        out = os.path.join(work, 'srgb_%s.png' % name)
        jobs.append(('png', header, pixels, windows_path(out), 0, extra))
        outs.append(out)
    stages = run_writer(tool, wine_run, work, jobs)
    srgb = ImageCms.createProfile('sRGB')
    for (name, _, _, want_rows, alpha_of, _, profile), stage, out in zip(cases, stages, outs):
        if stage != 'Success':
            failures.append('srgb_%s: stage %s' % (name, stage))
            continue
        source = Image.new('RGB', (WIDTH, HEIGHT))
        source.putdata([p for row in want_rows for p in row])
        want = ImageCms.profileToProfile(source, ImageCms.ImageCmsProfile(io.BytesIO(profile)), srgb,
                                         renderingIntent=0,  # perceptual
                                         flags=ImageCms.FLAGS['BLACKPOINTCOMPENSATION'])
        image = Image.open(out)
        if 'icc_profile' in image.info:
            failures.append('srgb_%s: a profile is still embedded' % name)
        got = list(image.convert('RGBA').getdata())
        worst = max(abs(a - b) for g, w in zip(got, want.getdata()) for a, b in zip(g[:3], w))
        if worst > 1:
            failures.append('srgb_%s: %d levels off LittleCMS through PIL' % (name, worst))
        if name == 'bgr_display_p3' and got[0][:3] == want_rows[0][0]:
            failures.append('srgb_%s: the colours were not converted' % name)
        if alpha_of and [g[3] for g in got] != [alpha_of(x, y) for y in range(HEIGHT) for x in range(WIDTH)]:
            failures.append('srgb_%s: alpha changed' % name)
    return failures


if __name__ == '__main__':
    sys.exit(main())
