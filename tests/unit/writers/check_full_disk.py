#!/usr/bin/python3
# Writes to a full disk: a 1 MiB tmpfs mounted here and mapped as a Wine drive letter.
# Each failing write names its stage, leaves the earlier file of the output name exactly
# as it was and leaves no temporary file behind. Needs root for the mount (else skipped).
#
#   check_full_disk.py write_picture.exe tools/wine-run
import errno
import os
import random
import subprocess
import sys
import tempfile

from pictures import info_header, run_writer, windows_path

SKIP = 77
EARLIER = b'earlier file of this name\n'


def wine_prefix(wine_run):
    default = os.path.join(os.path.dirname(os.path.abspath(wine_run)), '..', 'build',
                           'wine-prefix')
    return os.environ.get('WINEPREFIX', default)


def map_drive(prefix, target):
    """Links a free drive letter of the prefix to `target`; returns the letter."""
    devices = os.path.join(prefix, 'dosdevices')
    for letter in 'pqrstuvwxy':
        try:
            os.symlink(target, os.path.join(devices, letter + ':'))
            return letter
        except FileExistsError:
            continue
    raise RuntimeError('no free drive letter in ' + devices)


def fill(path, leave=0):
    """Fills the file system of `path` with one file; then frees `leave` bytes of it."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        chunk = b'\xff' * 65536
        size = 0
        while chunk:
            try:
                size += os.write(fd, chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                chunk = chunk[:len(chunk) // 2]
        if leave:
            os.ftruncate(fd, max(0, size - leave))
    finally:
        os.close(fd)


def noise(width, height, bits, seed):
    stride = (width * bits + 31) // 32 * 4
    return random.Random(seed).randbytes(stride * height)


def run_scenario(tool, wine_run, work, disk, letter, jobs, filler_leave=None):
    """jobs: (writer, header, pixels, output name, quality, expected stage). Each output
    name first holds EARLIER; the disk is filled first when filler_leave is given."""
    for name in os.listdir(disk):
        os.remove(os.path.join(disk, name))
    for job in jobs:
        with open(os.path.join(disk, job[3]), 'wb') as f:
            f.write(EARLIER)
    expected_names = sorted(job[3] for job in jobs)
    if filler_leave is not None:
        fill(os.path.join(disk, 'filler'), filler_leave)
        expected_names = sorted(expected_names + ['filler'])

    stages = run_writer(tool, wine_run, work, [
        (writer, header, pixels, '%s:\\%s' % (letter, name), quality)
        for writer, header, pixels, name, quality, _ in jobs])

    failures = []
    for job, stage in zip(jobs, stages):
        writer, _, _, name, _, want = job
        if stage != want:
            failures.append('%s -> %s: stage %s, want %s' % (writer, name, stage, want))
        with open(os.path.join(disk, name), 'rb') as f:
            content = f.read()
        if want != 'Success' and content != EARLIER:
            failures.append('%s -> %s: the earlier file changed (%d bytes)' %
                            (writer, name, len(content)))
        if want == 'Success' and content == EARLIER:
            failures.append('%s -> %s: not replaced' % (writer, name))
    names = sorted(os.listdir(disk))
    if names != expected_names:
        failures.append('files on the disk %r, want %r' % (names, expected_names))
    return failures


def main():
    tool, wine_run = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print('not root: no tmpfs mount, skipped')
        return SKIP

    subprocess.run([wine_run, '--init'], check=True)
    prefix = wine_prefix(wine_run)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        disk = os.path.join(work, 'disk')
        os.mkdir(disk)
        subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', disk], check=True)
        letter = None
        try:
            letter = map_drive(prefix, disk)
            small = (info_header(1, 1, 24), bytes([1, 2, 3, 0]))
            big24 = (info_header(720, 720, 24), noise(720, 720, 24, 1))  # 1.5 MiB
            jpeg24 = (info_header(1400, 1400, 24), noise(1400, 1400, 24, 2))

            # Room for small files only: the big ones fail part way.
            failures += run_scenario(tool, wine_run, work, disk, letter, [
                ('png', small[0], small[1], 'small.png', 0, 'Success'),
                ('bmp', big24[0], big24[1], 'out.bmp', 0, 'PixelBlock'),
                ('png', big24[0], big24[1], 'out.png', 0, 'Encode'),
                ('jpeg', jpeg24[0], jpeg24[1], 'out.jpg', 100, 'Encode'),
            ])
            # A full disk: the first write fails; buffered PNG bytes fail when the file is
            # closed, libjpeg's flush at the end of the picture fails inside the library.
            failures += run_scenario(tool, wine_run, work, disk, letter, [
                ('bmp', small[0], small[1], 'out.bmp', 0, 'FileHeader'),
                ('png', small[0], small[1], 'out.png', 0, 'Close'),
                ('jpeg', small[0], small[1], 'out.jpg', 90, 'Encode'),
            ], filler_leave=0)
            # One free page: the file header fits, a header block of 8 KiB does not.
            long_header = info_header(1, 1, 24, size=8192) + bytes(8192 - 40)
            failures += run_scenario(tool, wine_run, work, disk, letter, [
                ('bmp', long_header, small[1], 'out.bmp', 0, 'HeaderBlock'),
            ], filler_leave=4096)
        finally:
            if letter:
                os.remove(os.path.join(prefix, 'dosdevices', letter + ':'))
            if subprocess.run(['umount', disk]).returncode != 0:
                subprocess.run(['umount', '-l', disk])

    for failure in failures:
        print('FAIL', failure)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
