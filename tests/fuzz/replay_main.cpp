// Replays files (or every file of folders) through a libFuzzer entry without libFuzzer, so
// that a corpus or a crash file can be checked under the sanitizers alone. Linked with any
// fuzz program's LLVMFuzzerTestOneInput.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

bool Replay(const std::string& path, int* count) {
  std::vector<uint8_t> bytes;
  if (!ReadWhole(path, &bytes)) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ++*count;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    struct stat info;
    if (stat(argv[i], &info) == 0 && S_ISDIR(info.st_mode)) {
      DIR* dir = opendir(argv[i]);
      if (!dir) {
        fprintf(stderr, "cannot list %s\n", argv[i]);
        ok = false;
        continue;
      }
      while (dirent* entry = readdir(dir)) {
        std::string path = std::string(argv[i]) + "/" + entry->d_name;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
          ok = Replay(path, &count) && ok;
      }
      closedir(dir);
    } else {
      ok = Replay(argv[i], &count) && ok;
    }
  }
  printf("replayed %d input(s)\n", count);
  return ok && count > 0 ? 0 : 1;
}
