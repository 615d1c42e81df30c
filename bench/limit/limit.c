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
 *   png   libpng, default filters and compression, png_set_bgr, one png_write_rows call per
 *         row handed in place from the last row in memory to the first;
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
#include <png.h>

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

static int WritePng(const Picture* p, FILE* f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  png_colorp volatile palette = NULL;
  if (!info || setjmp(png_jmpbuf(png))) {
    if (palette) png_free(png, palette);
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)p->width, (png_uint_32)p->height, 8,
               p->bits == 8 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (p->bits == 8) {
    palette = png_malloc(png, sizeof(png_color) * (size_t)p->colours);
    for (int i = 0; i < p->colours; ++i) {
      const unsigned char* q = p->header + 40 + 4 * i;
      palette[i].red = q[2];
      palette[i].green = q[1];
      palette[i].blue = q[0];
    }
    png_set_PLTE(png, info, palette, p->colours);
  }
  png_write_info(png, info);
  png_set_bgr(png);
  size_t stride = Stride(p->width, p->bits);
  for (int r = p->height - 1; r >= 0; --r) {
    png_bytep row = p->pixels + stride * (size_t)r;
    png_write_rows(png, &row, 1);
  }
  png_write_end(png, info);
  if (palette) png_free(png, palette);
  png_destroy_write_struct(&png, &info);
  return 1;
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
