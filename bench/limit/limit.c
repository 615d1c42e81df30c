/* The limit: pelmora's work per file and nothing else, with the same library calls.
 *
 *   limit [-threads N] png|bmp|jpeg OUTPUT_FOLDER INPUT...   (or @LIST for a file of paths)
 *
 * With -threads N, N threads in this one process take the files in their order, each the
 * next one not yet taken (the floor for a run that pays one process start).
 * Per input file: read it once into a zero-filled buffer (head of 4096 bytes first, then
 * the rest), decode it into a DIB in two blocks (BMP by parsing, JPEG through libjpeg-turbo
 * straight into bottom-up BGR rows), then write the output into a temporary file in the
 * output folder and move it over the output name:
 *   png   as pelmora's writer: rows filtered as libpng chooses by default, deflated by
 *         libdeflate (in strips of about 1 MiB, each at level 1 or 7 as its first 64 KiB
 *         favour, for more than 4 MiB of rows) into one zlib stream, the chunks by libpng;
 *   bmp   file header, header block and pixel block in three writes;
 *   jpeg  libjpeg-turbo, baseline 4:4:4 quality 90, BGR rows in place (palette pictures
 *         through one row buffer; the ramp of 256 greys as one grey component, in place).
 * Prints "file S INPUT" for each file, then "seconds S files N bytes B" for the work itself
 * (start-up not counted; with threads, from the first file taken to the last one written).
 *
 * The same source builds natively (POSIX I/O, malloc) and for Windows (CreateFileA,
 * ReadFile, WriteFile, LocalAlloc, MoveFileExA), as pelmora does there. */
#ifdef _WIN32
#include <windows.h>
#else
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

enum { kHeadBytes = 4096, kPathBytes = 1024 };

typedef struct Picture {
  unsigned char* header; /* BITMAPINFOHEADER (40 bytes) and colour table */
  size_t header_size;
  unsigned char* pixels; /* bottom-up rows, each padded to 4 bytes */
  size_t pixel_size;
  int width, height, bits;
  int colours; /* entries in the colour table */
} Picture;

static unsigned Get16(const unsigned char* p) { return p[0] | (unsigned)p[1] << 8; }
static unsigned Get32(const unsigned char* p) { return Get16(p) | (unsigned)Get16(p + 2) << 16; }
static void Put16(unsigned char* p, unsigned v) { p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); }
static void Put32(unsigned char* p, unsigned v) { Put16(p, v & 0xffff); Put16(p + 2, v >> 16); }
static size_t Stride(int width, int bits) { return (((size_t)width * bits + 31) / 32) * 4; }

/* ---- platform: time, memory blocks, files ---- */
#ifdef _WIN32
static double Now(void) {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return (double)t.QuadPart / (double)f.QuadPart;
}

/* Plug-ins hand back zero-filled LocalAlloc(LMEM_MOVEABLE) blocks; the run locks them. */
static void* BlockAlloc(size_t n) {
  HLOCAL h = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, n);
  return h ? LocalLock(h) : NULL;
}
static void BlockFree(void* p) {
  if (!p) return;
  HLOCAL h = LocalHandle(p);
  LocalUnlock(h);
  LocalFree(h);
}

/* As the decoder reads: a zero-filled heap buffer of at least 4096 bytes, the head first,
 * the rest in one more read. */
static unsigned char* ReadWholeFile(const char* path, size_t* size) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return NULL;
  DWORD n = GetFileSize(f, NULL), got = 0, more = 0;
  unsigned char* buf = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n > kHeadBytes ? n : kHeadBytes);
  if (buf && SetFilePointer(f, 0, NULL, FILE_BEGIN) == 0 &&
      ReadFile(f, buf, kHeadBytes, &got, NULL) &&
      (n <= got || ReadFile(f, buf + got, n - got, &more, NULL)) && got + more == n) {
    CloseHandle(f);
    *size = n;
    return buf;
  }
  if (buf) HeapFree(GetProcessHeap(), 0, buf);
  CloseHandle(f);
  return NULL;
}
static void FreeFileBuffer(unsigned char* p) { HeapFree(GetProcessHeap(), 0, p); }

static int WriteThree(const char* path, const void* a, size_t an, const void* b, size_t bn,
                      const void* c, size_t cn) {
  HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD done;
  int ok = WriteFile(f, a, (DWORD)an, &done, NULL) && WriteFile(f, b, (DWORD)bn, &done, NULL) &&
           WriteFile(f, c, (DWORD)cn, &done, NULL);
  return CloseHandle(f) && ok;
}

/* A fresh temporary file in the output folder, as the writers make one. */
static int TempPath(const char* folder, char* temp) {
  return GetTempFileNameA(folder, "pel", 0, temp) != 0;
}

static int PutInPlace(const char* temp, const char* path) {
  if (MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
  DeleteFileA(temp);
  return 0;
}
static const char kSlash = '\\';

typedef HANDLE Thread;
static DWORD WINAPI ThreadMain(void* arg);
static int StartThread(Thread* t, void* arg) {
  *t = CreateThread(NULL, 0, ThreadMain, arg, 0, NULL);
  return *t != NULL;
}
static void JoinThread(Thread t) {
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
}
#else
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
static void* BlockAlloc(size_t n) { return calloc(n, 1); }
static void BlockFree(void* p) { free(p); }

static unsigned char* ReadWholeFile(const char* path, size_t* size) {
  int f = open(path, O_RDONLY);
  if (f < 0) return NULL;
  struct stat st;
  unsigned char* buf = NULL;
  if (fstat(f, &st) == 0) {
    size_t n = (size_t)st.st_size;
    buf = calloc(n > kHeadBytes ? n : kHeadBytes, 1);
    ssize_t got = buf ? read(f, buf, kHeadBytes) : -1;
    ssize_t more = got >= 0 && (size_t)got < n ? read(f, buf + got, n - (size_t)got) : 0;
    if (got >= 0 && more >= 0 && (size_t)(got + more) == n) {
      *size = n;
    } else {
      free(buf);
      buf = NULL;
    }
  }
  close(f);
  return buf;
}
static void FreeFileBuffer(unsigned char* p) { free(p); }

static int WriteAll(int f, const void* p, size_t n) { return write(f, p, n) == (ssize_t)n; }
static int WriteThree(const char* path, const void* a, size_t an, const void* b, size_t bn,
                      const void* c, size_t cn) {
  int f = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (f < 0) return 0;
  int ok = WriteAll(f, a, an) && WriteAll(f, b, bn) && WriteAll(f, c, cn);
  return close(f) == 0 && ok;
}
static int TempPath(const char* folder, char* temp) {
  /* One name per process and file: several limits, and several threads of one, may write
   * into one folder at once. */
  static long counter;
  long n = __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
  int length = snprintf(temp, kPathBytes, "%s/~limit%ld-%ld.tmp", folder, (long)getpid(), n);
  return length > 0 && length < kPathBytes;
}

static int PutInPlace(const char* temp, const char* path) {
  if (rename(temp, path) == 0) return 1;
  unlink(temp);
  return 0;
}
static const char kSlash = '/';

typedef pthread_t Thread;
static void* ThreadStart(void* arg);
static int StartThread(Thread* t, void* arg) { return pthread_create(t, NULL, ThreadStart, arg) == 0; }
static void JoinThread(Thread t) { pthread_join(t, NULL); }
#endif

static void FreePicture(Picture* p) {
  BlockFree(p->header);
  BlockFree(p->pixels);
  memset(p, 0, sizeof *p);
}

static int NewPicture(Picture* p, int width, int height, int bits, int colours) {
  memset(p, 0, sizeof *p);
  p->width = width;
  p->height = height;
  p->bits = bits;
  p->colours = colours;
  p->header_size = 40 + 4 * (size_t)colours;
  p->pixel_size = Stride(width, bits) * (size_t)height;
  p->header = BlockAlloc(p->header_size);
  p->pixels = BlockAlloc(p->pixel_size);
  if (!p->header || !p->pixels) {
    FreePicture(p);
    return 0;
  }
  memset(p->header, 0, 40);
  Put32(p->header, 40);
  Put32(p->header + 4, (unsigned)width);
  Put32(p->header + 8, (unsigned)height);
  Put16(p->header + 12, 1);
  Put16(p->header + 14, (unsigned)bits);
  Put32(p->header + 20, (unsigned)p->pixel_size);
  Put32(p->header + 32, (unsigned)colours);
  return 1;
}

/* ---- decoding ---- */

/* Uncompressed bottom-up 8-bit and 24-bit BMPs, as the corpus has them. */
static int DecodeBmp(const unsigned char* d, size_t n, Picture* p) {
  if (n < 54 || d[0] != 'B' || d[1] != 'M') return 0;
  unsigned off = Get32(d + 10), hsize = Get32(d + 14);
  int width = (int)Get32(d + 18), height = (int)Get32(d + 22), bits = (int)Get16(d + 28);
  unsigned used = Get32(d + 46);
  if (hsize < 40 || Get32(d + 30) != 0 || width <= 0 || height <= 0 || (bits != 8 && bits != 24))
    return 0;
  int colours = bits == 8 ? (used ? (int)used : 256) : 0;
  if (colours > 256 || 14 + (size_t)hsize + 4 * (size_t)colours > n) return 0;
  if (!NewPicture(p, width, height, bits, colours)) return 0;
  if (off > n || n - off < p->pixel_size) {
    FreePicture(p);
    return 0;
  }
  memcpy(p->header + 40, d + 14 + hsize, 4 * (size_t)colours);
  size_t stride = Stride(width, bits);
  for (int y = 0; y < height; ++y)
    memcpy(p->pixels + stride * (size_t)y, d + off + stride * (size_t)y, stride);
  return 1;
}

typedef struct JpegError {
  struct jpeg_error_mgr mgr;
  jmp_buf jump;
} JpegError;

static void JpegFail(j_common_ptr c) { longjmp(((JpegError*)c->err)->jump, 1); }

/* Colour as 24-bit BGR, grey as 8-bit with a grey table; rows written bottom-up in place. */
static int DecodeJpeg(const unsigned char* d, size_t n, Picture* p) {
  struct jpeg_decompress_struct c;
  JpegError err;
  volatile int made = 0;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    if (made) FreePicture(p);
    return 0;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, d, (unsigned long)n);
  jpeg_read_header(&c, TRUE);
  int grey = c.jpeg_color_space == JCS_GRAYSCALE;
  c.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&c);
  if (!NewPicture(p, (int)c.output_width, (int)c.output_height, grey ? 8 : 24, grey ? 256 : 0)) {
    jpeg_destroy_decompress(&c);
    return 0;
  }
  made = 1;
  for (int i = 0; i < p->colours; ++i) {
    unsigned char* q = p->header + 40 + 4 * i;
    q[0] = q[1] = q[2] = (unsigned char)i;
    q[3] = 0;
  }
  size_t stride = Stride(p->width, p->bits);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = p->pixels + stride * (c.output_height - 1 - c.output_scanline);
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return 1;
}

/* ---- writing ---- */

/* PNG as pelmora writes it: libpng writes the chunks around the image data (signature,
 * IHDR, PLTE; IEND), and the image data is made here. Each row is filtered as libpng
 * chooses by default (8-bit colour: the least sum of absolute values, read as signed, of
 * the five filters, None first and a later one only when smaller; palette rows unfiltered).
 * A picture of more than 4 MiB of filtered rows is cut into strips of about 1 MiB; each is
 * deflated by libdeflate at level 1 or 7, whichever its first 64 KiB favour, and ends (but
 * for the last) on a byte boundary with an empty stored block in place of its final mark,
 * so that the strips join into one zlib stream, written as one IDAT chunk per strip. */

enum { kFastLevel = 1, kStrongLevel = 7 };
static const size_t kSampleBytes = 64u << 10;
static const unsigned long long kSplitAbove = 4u << 20, kStripBytes = 1u << 20;

typedef struct PngData {
  const Picture* picture;
  size_t row_bytes; /* one row's samples, without the filter byte */
  int filtered;     /* 0: every row filter None (palette) */
  int filters;      /* bit k: filter k + 1 (Sub, Up, Average, Paeth) is tried */
  unsigned strip_rows, strips;
} PngData;

static unsigned char Magnitude(unsigned char v) {
  unsigned char negative = (unsigned char)(0u - v);
  return v < negative ? v : negative;
}

static unsigned long long SumOfMagnitudes(const unsigned char* b, size_t n) {
  unsigned long long total = 0;
  while (n > 0) {
    size_t chunk = n < ((size_t)1 << 24) ? n : ((size_t)1 << 24);
    unsigned sum = 0;
    for (size_t i = 0; i < chunk; ++i) sum += Magnitude(b[i]);
    total += sum;
    b += chunk;
    n -= chunk;
  }
  return total;
}

/* The four filters over one row; `prev` is NULL for the top row (a row of zeros above). */
static void Candidates(const unsigned char* restrict row, const unsigned char* restrict prev,
                       size_t n, unsigned char* restrict sub, unsigned char* restrict up,
                       unsigned char* restrict avg, unsigned char* restrict paeth) {
  const size_t bpp = 3;
  for (size_t i = 0; i < n; ++i) {
    int a = i >= bpp ? row[i - bpp] : 0;
    int b = prev ? prev[i] : 0;
    int c = prev && i >= bpp ? prev[i - bpp] : 0;
    sub[i] = (unsigned char)(row[i] - a);
    up[i] = (unsigned char)(row[i] - b);
    avg[i] = (unsigned char)(row[i] - ((a + b) >> 1));
    int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
    int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    paeth[i] = (unsigned char)(row[i] - predictor);
  }
}

static void FilterRow(const PngData* d, const unsigned char* row, const unsigned char* prev,
                      unsigned char* work, unsigned char* out) {
  size_t n = d->row_bytes;
  out[0] = 0;
  if (!d->filtered || !d->filters) {
    memcpy(out + 1, row, n);
    return;
  }
  unsigned char* cand[4] = {work, work + n, work + 2 * n, work + 3 * n};
  Candidates(row, prev, n, cand[0], cand[1], cand[2], cand[3]);
  const unsigned char* chosen = row;
  unsigned long long least = SumOfMagnitudes(row, n);
  for (int k = 0; k < 4; ++k) {
    if (!(d->filters & (1 << k))) continue;
    unsigned long long sum = SumOfMagnitudes(cand[k], n);
    if (sum < least) {
      least = sum;
      chosen = cand[k];
      out[0] = (unsigned char)(k + 1);
    }
  }
  memcpy(out + 1, chosen, n);
}

/* Row `top` (0: the top row) in PNG's sample order: RGB from the BGR rows, indices as
 * they are. */
static const unsigned char* PngRow(const PngData* d, unsigned top, unsigned char* scratch) {
  const Picture* p = d->picture;
  const unsigned char* stored = p->pixels + Stride(p->width, p->bits) * (size_t)(p->height - 1 - top);
  if (!d->filtered) return stored;
  for (int x = 0; x < p->width; ++x, stored += 3, scratch += 3) {
    scratch[0] = stored[2];
    scratch[1] = stored[1];
    scratch[2] = stored[0];
  }
  return scratch - 3 * (size_t)p->width;
}

/* ---- the walk over a deflate stream's blocks, to find its final block ---- */

enum { kFastBits = 10 };

typedef struct Huffman {
  unsigned short fast[1 << kFastBits]; /* symbol << 4 | length; 0: longer, or no code */
  int per_length[16];
  unsigned short sorted[288];
} Huffman;

static int BuildHuffman(Huffman* h, const unsigned char* lengths, int count) {
  memset(h->per_length, 0, sizeof h->per_length);
  for (int s = 0; s < count; ++s) ++h->per_length[lengths[s]];
  h->per_length[0] = 0;
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = 2 * left - h->per_length[len];
    if (left < 0) return 0;
  }
  int offsets[16] = {0}, next[16] = {0};
  for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + h->per_length[len];
  for (int s = 0; s < count; ++s)
    if (lengths[s]) h->sorted[offsets[lengths[s]]++] = (unsigned short)s;
  for (int len = 1, code = 0; len <= 15; ++len) {
    code = (code + h->per_length[len - 1]) << 1;
    next[len] = code;
  }
  memset(h->fast, 0, sizeof h->fast);
  for (int s = 0; s < count; ++s) {
    int len = lengths[s];
    unsigned code = (unsigned)next[len]++;
    if (len == 0 || len > kFastBits) continue;
    unsigned reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
    for (unsigned i = reversed; i < (1u << kFastBits); i += 1u << len)
      h->fast[i] = (unsigned short)((s << 4) | len);
  }
  return 1;
}

typedef struct Bits {
  const unsigned char* data;
  size_t size, next; /* the next byte to load */
  unsigned long long buffer;
  int count;
} Bits;

static unsigned long long BitPosition(const Bits* b) { return (unsigned long long)b->next * 8 - (unsigned)b->count; }
static int Overrun(const Bits* b) { return BitPosition(b) > (unsigned long long)b->size * 8; }
/* At least 56 bits at hand; past the end, zeros (Overrun tells). */
static void Fill(Bits* b) {
  if (b->next + 8 <= b->size) {
    unsigned long long word;
    memcpy(&word, b->data + b->next, 8); /* little-endian on every target */
    int bytes = (63 - b->count) / 8;
    b->buffer |= word << b->count;
    b->next += (size_t)bytes;
    b->count += 8 * bytes;
    return;
  }
  while (b->count <= 56) {
    unsigned long long byte = b->next < b->size ? b->data[b->next] : 0;
    b->buffer |= byte << b->count;
    b->count += 8;
    ++b->next;
  }
}
static unsigned Peek(const Bits* b, int n) { return (unsigned)(b->buffer & ((1ull << n) - 1)); }
static void Drop(Bits* b, int n) {
  b->buffer >>= n;
  b->count -= n;
}
static unsigned Take(Bits* b, int n) {
  Fill(b);
  unsigned v = Peek(b, n);
  Drop(b, n);
  return v;
}
static void SeekByte(Bits* b, size_t offset) {
  b->next = offset;
  b->buffer = 0;
  b->count = 0;
}
/* One symbol (after Fill); -1 where the code has none. */
static int DecodeSymbol(Bits* b, const Huffman* h) {
  unsigned bits = Peek(b, 15);
  unsigned short entry = h->fast[bits & ((1u << kFastBits) - 1)];
  if (entry) {
    Drop(b, entry & 15);
    return entry >> 4;
  }
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    code |= (bits >> (len - 1)) & 1;
    int count = h->per_length[len];
    if (code - count < first) {
      Drop(b, len);
      return h->sorted[index + (code - first)];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

typedef struct Tables {
  Huffman literals, distances, lengths;
} Tables;

static int ReadDynamicCodes(Bits* in, Tables* t) {
  static const unsigned char order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int literal_count = (int)Take(in, 5) + 257, distance_count = (int)Take(in, 5) + 1;
  int length_count = (int)Take(in, 4) + 4;
  if (literal_count > 286 || distance_count > 30) return 0;
  unsigned char code_lengths[19] = {0}, lengths[286 + 30] = {0};
  for (int i = 0; i < length_count; ++i) code_lengths[order[i]] = (unsigned char)Take(in, 3);
  if (!BuildHuffman(&t->lengths, code_lengths, 19)) return 0;
  int total = literal_count + distance_count;
  for (int i = 0; i < total;) {
    Fill(in);
    int symbol = DecodeSymbol(in, &t->lengths);
    if (symbol < 0) return 0;
    if (symbol < 16) {
      lengths[i++] = (unsigned char)symbol;
      continue;
    }
    unsigned char value = 0;
    int repeat;
    if (symbol == 16) {
      if (i == 0) return 0;
      value = lengths[i - 1];
      repeat = 3 + (int)Take(in, 2);
    } else {
      repeat = symbol == 17 ? 3 + (int)Take(in, 3) : 11 + (int)Take(in, 7);
    }
    if (i + repeat > total) return 0;
    while (repeat-- > 0) lengths[i++] = value;
  }
  return lengths[256] != 0 && BuildHuffman(&t->literals, lengths, literal_count) &&
         BuildHuffman(&t->distances, lengths + literal_count, distance_count);
}

static int SkipSymbols(Bits* in, const Tables* t) {
  for (;;) {
    if (Overrun(in)) return 0;
    Fill(in);
    int symbol = DecodeSymbol(in, &t->literals);
    if (symbol < 0 || symbol > 285) return 0;
    if (symbol < 256) continue;
    if (symbol == 256) return 1;
    Drop(in, (symbol < 265 || symbol == 285) ? 0 : (symbol - 261) / 4);
    int distance = DecodeSymbol(in, &t->distances);
    if (distance < 0 || distance > 29) return 0;
    if (distance >= 4) Drop(in, distance / 2 - 1);
  }
}

/* The bit where the final block's header starts and the bit past its end-of-block code. */
static int FindFinalBlock(const unsigned char* data, size_t size, Tables* t,
                          unsigned long long* header_bit, unsigned long long* end_bit) {
  Bits in = {data, size, 0, 0, 0};
  for (;;) {
    unsigned long long header = BitPosition(&in);
    int final = Take(&in, 1) != 0;
    unsigned type = Take(&in, 2);
    if (type == 0) {
      size_t byte = (size_t)((BitPosition(&in) + 7) / 8);
      SeekByte(&in, byte);
      unsigned length = Take(&in, 16), check = Take(&in, 16);
      if ((length ^ 0xFFFF) != check) return 0;
      SeekByte(&in, byte + 4 + length);
    } else if (type == 1) {
      unsigned char lengths[288 + 32];
      for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      for (int s = 0; s < 32; ++s) lengths[288 + s] = 5;
      if (!BuildHuffman(&t->literals, lengths, 288) || !BuildHuffman(&t->distances, lengths + 288, 32) ||
          !SkipSymbols(&in, t))
        return 0;
    } else if (type == 2) {
      if (!ReadDynamicCodes(&in, t) || !SkipSymbols(&in, t)) return 0;
    } else {
      return 0;
    }
    if (Overrun(&in)) return 0;
    if (final) {
      *header_bit = header;
      *end_bit = BitPosition(&in);
      return 1;
    }
  }
}

/* ---- one strip ---- */

/* Raw deflate at the level the data's first kSampleBytes choose; 0 when it fails. */
static size_t DeflateChoosingLevel(const unsigned char* in, size_t size, unsigned char* out, size_t room) {
  struct libdeflate_compressor* fast = libdeflate_alloc_compressor(kFastLevel);
  struct libdeflate_compressor* strong = libdeflate_alloc_compressor(kStrongLevel);
  size_t sample = size < kSampleBytes ? size : kSampleBytes;
  size_t trial_room = libdeflate_deflate_compress_bound(NULL, sample);
  unsigned char* trial = malloc(trial_room);
  size_t result = 0;
  if (fast && strong && trial) {
    size_t fast_size = libdeflate_deflate_compress(fast, in, sample, out, room);
    size_t strong_size = libdeflate_deflate_compress(strong, in, sample, trial, trial_room);
    if (fast_size && strong_size && sample == size) {
      result = fast_size <= strong_size ? fast_size : strong_size;
      if (fast_size > strong_size) memcpy(out, trial, strong_size);
    } else if (fast_size && strong_size) {
      int use_fast = 200ull * fast_size < 201ull * strong_size;
      result = libdeflate_deflate_compress(use_fast ? fast : strong, in, size, out, room);
    }
  }
  free(trial);
  if (strong) libdeflate_free_compressor(strong);
  if (fast) libdeflate_free_compressor(fast);
  return result;
}

/* Filters and compresses strip `index` into a malloc'd block (*out, *out_size); its
 * filtered bytes' check value in *adler, their count in *filtered_size. */
static int CompressStrip(const PngData* d, unsigned index, Tables* tables, unsigned char** out,
                         size_t* out_size, unsigned* adler, size_t* filtered_size) {
  const Picture* p = d->picture;
  unsigned top = index * d->strip_rows;
  unsigned rows = (unsigned)p->height - top < d->strip_rows ? (unsigned)p->height - top : d->strip_rows;
  size_t n = d->row_bytes, size = (n + 1) * rows;
  unsigned char* filtered = malloc(size);
  unsigned char* work = malloc(4 * n);
  unsigned char* scratch = malloc(2 * n);
  size_t bound = libdeflate_deflate_compress_bound(NULL, size) + 5;
  unsigned char* data = malloc(bound);
  int ok = filtered && work && scratch && data;
  if (ok) {
    /* Row r goes into half (r + 1) % 2 of the scratch, so that the row above stays. */
    unsigned char* halves[2] = {scratch, scratch + n};
    const unsigned char* prev = top > 0 ? PngRow(d, top - 1, halves[0]) : NULL;
    for (unsigned r = 0; r < rows; ++r) {
      const unsigned char* row = PngRow(d, top + r, halves[(r + 1) % 2]);
      FilterRow(d, row, prev, work, filtered + (size_t)r * (n + 1));
      prev = row;
    }
    size_t made = DeflateChoosingLevel(filtered, size, data, bound);
    ok = made != 0;
    if (ok && index + 1 < d->strips) {
      /* Take back the final mark; end on a byte boundary with an empty stored block. */
      unsigned long long header = 0, end = 0;
      ok = FindFinalBlock(data, made, tables, &header, &end) && (end + 7) / 8 == made;
      if (ok) {
        data[header / 8] &= (unsigned char)~(1u << (header % 8));
        int used = (int)(end % 8);
        if (used) data[made - 1] &= (unsigned char)((1u << used) - 1);
        if (used == 0 || used > 5) data[made++] = 0;
        static const unsigned char empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
        memcpy(data + made, empty_stored, 4);
        made += 4;
      }
    }
    *adler = libdeflate_adler32(1, filtered, size);
    *filtered_size = size;
    *out_size = made;
  }
  free(filtered);
  free(work);
  free(scratch);
  if (!ok) {
    free(data);
    data = NULL;
  }
  *out = data;
  return ok;
}

/* The palette's length as pelmora writes it: the table's, or more entries (black) when an
 * index of the picture lies past a short table. */
static int PaletteLength(const Picture* p) {
  if (p->colours >= 256) return p->colours;
  int highest = 0;
  size_t stride = Stride(p->width, p->bits);
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x)
      if (p->pixels[stride * (size_t)y + x] > highest) highest = p->pixels[stride * (size_t)y + x];
  return highest >= p->colours ? highest + 1 : p->colours;
}

/* The chunks through libpng; each call keeps libpng's setjmp to itself. */
static int WritePngHead(png_structp png, png_infop info, const Picture* p, FILE* f) {
  png_color palette[256];
  memset(palette, 0, sizeof palette);
  int length = p->bits == 8 ? PaletteLength(p) : 0;
  for (int i = 0; i < p->colours && i < 256; ++i) {
    const unsigned char* q = p->header + 40 + 4 * i;
    palette[i].red = q[2];
    palette[i].green = q[1];
    palette[i].blue = q[0];
  }
  if (setjmp(png_jmpbuf(png))) return 0;
  png_init_io(png, f);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(png, info, (png_uint_32)p->width, (png_uint_32)p->height, 8,
               p->bits == 8 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (p->bits == 8) png_set_PLTE(png, info, palette, length);
  png_write_info(png, info);
  return 1;
}

static int WriteIdat(png_structp png, const unsigned char* head, size_t head_size,
                     const unsigned char* body, size_t body_size, const unsigned char* tail,
                     size_t tail_size) {
  static const png_byte idat[5] = "IDAT";
  if (setjmp(png_jmpbuf(png))) return 0;
  png_write_chunk_start(png, idat, (png_uint_32)(head_size + body_size + tail_size));
  if (head_size) png_write_chunk_data(png, head, head_size);
  png_write_chunk_data(png, body, body_size);
  if (tail_size) png_write_chunk_data(png, tail, tail_size);
  png_write_chunk_end(png);
  return 1;
}

static int WritePngEnd(png_structp png) {
  static const png_byte iend[5] = "IEND";
  if (setjmp(png_jmpbuf(png))) return 0;
  png_write_chunk(png, iend, NULL, 0);
  return 1;
}

static int WritePng(const Picture* p, FILE* f) {
  PngData d = {p, 0, p->bits != 8, 0, 0, 0};
  d.row_bytes = p->bits == 8 ? (size_t)p->width : 3 * (size_t)p->width;
  if (d.filtered) {
    d.filters = 15;
    if (p->height == 1) d.filters &= 1;  /* Sub alone */
    if (p->width == 1) d.filters &= 2;   /* Up alone */
  }
  unsigned long long total = (unsigned long long)(d.row_bytes + 1) * (unsigned)p->height;
  unsigned long long wanted = total <= kSplitAbove ? 1 : (total + kStripBytes - 1) / kStripBytes;
  if (wanted > (unsigned)p->height) wanted = (unsigned)p->height;
  d.strip_rows = (unsigned)(((unsigned)p->height + wanted - 1) / wanted);
  d.strips = ((unsigned)p->height + d.strip_rows - 1) / d.strip_rows;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  Tables* tables = malloc(sizeof *tables);
  int ok = info && tables && WritePngHead(png, info, p, f);
  static const unsigned char stream_head[2] = {0x78, 0x9C};
  unsigned adler = 1;
  for (unsigned i = 0; ok && i < d.strips; ++i) {
    unsigned char* data = NULL;
    size_t size = 0, filtered = 0;
    unsigned strip_adler = 1;
    ok = CompressStrip(&d, i, tables, &data, &size, &strip_adler, &filtered);
    if (!ok) break;
    adler = (unsigned)adler32_combine(adler, strip_adler, (z_off_t)filtered);
    unsigned char tail[4] = {(unsigned char)(adler >> 24), (unsigned char)(adler >> 16),
                             (unsigned char)(adler >> 8), (unsigned char)adler};
    ok = WriteIdat(png, stream_head, i == 0 ? 2 : 0, data, size, tail, i + 1 == d.strips ? 4 : 0);
    free(data);
  }
  ok = ok && WritePngEnd(png);
  free(tables);
  png_destroy_write_struct(&png, &info);
  return ok;
}

/* The ramp of 256 greys: its indices are the grey levels. */
static int IsGreyRamp(const Picture* p) {
  if (p->bits != 8 || p->colours != 256) return 0;
  for (int i = 0; i < 256; ++i) {
    const unsigned char* q = p->header + 40 + 4 * i;
    if (q[0] != i || q[1] != i || q[2] != i) return 0;
  }
  return 1;
}

static int WriteJpeg(const Picture* p, FILE* f) {
  struct jpeg_compress_struct c;
  JpegError err;
  unsigned char* volatile buffer = NULL;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(buffer);
    return 0;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)p->width;
  c.image_height = (JDIMENSION)p->height;
  int grey = IsGreyRamp(p);
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.comp_info[0].h_samp_factor = 1;
  c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  size_t stride = Stride(p->width, p->bits);
  if (p->bits == 8 && !grey) buffer = malloc(3 * (size_t)p->width);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = p->pixels + stride * (c.image_height - 1 - c.next_scanline);
    if (p->bits == 8 && !grey) {
      for (int x = 0; x < p->width; ++x) {
        const unsigned char* q = p->header + 40 + 4 * row[x];
        memcpy(buffer + 3 * x, q, 3);
      }
      row = buffer;
    }
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(buffer);
  return 1;
}

static int WriteBmp(const Picture* p, const char* path) {
  unsigned char file_header[14] = {'B', 'M'};
  unsigned offset = 14 + (unsigned)p->header_size;
  Put32(file_header + 2, offset + (unsigned)p->pixel_size);
  Put32(file_header + 10, offset);
  return WriteThree(path, file_header, 14, p->header, p->header_size, p->pixels, p->pixel_size);
}

static int WriteOutput(const Picture* p, char kind, const char* temp) {
  if (kind == 'b') return WriteBmp(p, temp);
  FILE* f = fopen(temp, "wb");
  if (!f) return 0;
  int ok = kind == 'p' ? WritePng(p, f) : WriteJpeg(p, f);
  return fclose(f) == 0 && ok;
}

/* OUTPUT_FOLDER + input name without its last extension + "." + ext */
static int OutputPath(const char* folder, const char* input, const char* ext, char* out) {
  const char* name = input;
  for (const char* s = input; *s; ++s)
    if (*s == '/' || *s == '\\') name = s + 1;
  const char* dot = strrchr(name, '.');
  int stem = dot ? (int)(dot - name) : (int)strlen(name);
  int n = snprintf(out, kPathBytes, "%s%c%.*s.%s", folder, kSlash, stem, name, ext);
  return n > 0 && n < kPathBytes;
}

static long long FileBytes(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  long long n = ftell(f);
  fclose(f);
  return n;
}

static int ConvertOne(const char* input, char kind, const char* ext, const char* folder,
                      long long* bytes) {
  double start = Now();
  size_t size = 0;
  unsigned char* data = ReadWholeFile(input, &size);
  if (!data) {
    fprintf(stderr, "limit: cannot read %s\n", input);
    return 0;
  }
  Picture pic;
  int jpeg = size > 2 && data[0] == 0xFF && data[1] == 0xD8;
  int ok = jpeg ? DecodeJpeg(data, size, &pic) : DecodeBmp(data, size, &pic);
  FreeFileBuffer(data);
  if (!ok) {
    fprintf(stderr, "limit: cannot decode %s\n", input);
    return 0;
  }
  char path[kPathBytes], temp[kPathBytes];
  ok = OutputPath(folder, input, ext, path) && TempPath(folder, temp);
  if (ok) {
    ok = WriteOutput(&pic, kind, temp) && PutInPlace(temp, path);
    if (!ok) fprintf(stderr, "limit: cannot write %s\n", path);
  }
  FreePicture(&pic);
  if (ok) *bytes += FileBytes(path);
  printf("file %.4f %s\n", Now() - start, input);
  return ok;
}

/* The inputs: every argument, and the lines of each @LIST. */
typedef struct Inputs {
  char** paths;
  int count, room;
} Inputs;

static int AddInput(Inputs* in, const char* path) {
  if (in->count == in->room) {
    int room = in->room ? 2 * in->room : 64;
    char** paths = realloc(in->paths, sizeof(char*) * (size_t)room);
    if (!paths) return 0;
    in->paths = paths;
    in->room = room;
  }
  size_t n = strlen(path) + 1;
  in->paths[in->count] = malloc(n);
  if (!in->paths[in->count]) return 0;
  memcpy(in->paths[in->count++], path, n);
  return 1;
}

static int ReadInputs(Inputs* in, char** args, int count) {
  for (int i = 0; i < count; ++i) {
    if (args[i][0] != '@') {
      if (!AddInput(in, args[i])) return 0;
      continue;
    }
    FILE* list = fopen(args[i] + 1, "r");
    if (!list) {
      fprintf(stderr, "limit: cannot open %s\n", args[i] + 1);
      return 0;
    }
    char line[kPathBytes];
    int ok = 1;
    while (ok && fgets(line, sizeof line, list)) {
      line[strcspn(line, "\r\n")] = 0;
      if (line[0]) ok = AddInput(in, line);
    }
    fclose(list);
    if (!ok) return 0;
  }
  return 1;
}

typedef struct Work {
  const Inputs* inputs;
  char kind;
  const char* ext;
  const char* folder;
  int next; /* the next input not yet taken, shared by the threads */
} Work;

typedef struct Worker {
  Work* work;
  long long bytes;
  int failed;
} Worker;

static void RunWorker(Worker* w) {
  Work* work = w->work;
  for (;;) {
    int i = __atomic_fetch_add(&work->next, 1, __ATOMIC_RELAXED);
    if (i >= work->inputs->count) return;
    w->failed += !ConvertOne(work->inputs->paths[i], work->kind, work->ext, work->folder, &w->bytes);
  }
}

#ifdef _WIN32
static DWORD WINAPI ThreadMain(void* arg) {
  RunWorker(arg);
  return 0;
}
#else
static void* ThreadStart(void* arg) {
  RunWorker(arg);
  return NULL;
}
#endif

enum { kMostThreads = 256 };

int main(int argc, char** argv) {
  int threads = 1, first = 1;
  if (argc > 2 && strcmp(argv[1], "-threads") == 0) {
    threads = atoi(argv[2]);
    first = 3;
  }
  if (argc < first + 3 || threads < 1 || threads > kMostThreads ||
      (strcmp(argv[first], "png") && strcmp(argv[first], "bmp") && strcmp(argv[first], "jpeg"))) {
    fprintf(stderr, "usage: limit [-threads N] png|bmp|jpeg OUTPUT_FOLDER INPUT... | @LIST\n");
    return 2;
  }
  Work work = {0};
  Inputs inputs = {0};
  work.inputs = &inputs;
  work.kind = argv[first][0];
  work.ext = work.kind == 'p' ? "png" : work.kind == 'b' ? "bmp" : "jpg";
  work.folder = argv[first + 1];
  if (!ReadInputs(&inputs, argv + first + 2, argc - first - 2)) return 1;
  Worker workers[kMostThreads];
  Thread handles[kMostThreads];
  memset(workers, 0, sizeof workers);
  double start = Now();
  int started = 0;
  for (int t = 0; t < threads; ++t) {
    workers[t].work = &work;
    if (t == 0) continue; /* the main thread is the first worker */
    if (!StartThread(&handles[t], &workers[t])) break;
    started = t;
  }
  RunWorker(&workers[0]);
  for (int t = 1; t <= started; ++t) JoinThread(handles[t]);
  double seconds = Now() - start;
  long long bytes = 0;
  int failed = 0;
  for (int t = 0; t < threads; ++t) {
    bytes += workers[t].bytes;
    failed += workers[t].failed;
  }
  printf("seconds %.4f files %d bytes %lld\n", seconds, inputs.count, bytes);
  for (int i = 0; i < inputs.count; ++i) free(inputs.paths[i]);
  free(inputs.paths);
  return failed ? 1 : 0;
}
