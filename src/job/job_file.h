// The job file: a "global" section (ConfType, Version, Sections) and numbered sections
// "Section01" to "Section99" (BaseDirBy, BaseDirReg, ConvertTo, Quality, Files,
// File0001...). One numbered section is held at a time.
#pragma once

#include "job/profile_file.h"

class JobFile {
 public:
  JobFile();
  virtual ~JobFile();  // releases the lines of the section loaded last
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  // 1 when the global section was loaded and its values taken, 0 otherwise;
  // GetOpenResult() then tells why.
  int Open(const char* path);
  // The ProfileLoadSection result of Open: 0, -1 (path missing or 256 bytes or more),
  // -2 (the file cannot be opened) or -6 (a header line without "]").
  int GetOpenResult() const;

  const char* GetConfType() const;
  // The "Threads" value of the global section, or null when the key is absent.
  const char* GetThreads() const;
  int GetSections() const;

  // 1 when n lies in 1..99 and that section was loaded; 0 (nothing done) otherwise.
  int SelectSection(int n);

  // Accessors of the selected section. Every `out` has room for 1024 bytes.
  int GetFiles();
  void GetBaseDirBy(char* out);
  void GetBaseDirReg(char* out);
  void GetConvertTo(char* out);
  void GetQuality(char* out);  // "Quality", default "90"
  void GetFileEntry(int n, char* out);

 private:
  // Reads `key` through a 1024-byte buffer of its own and copies the text into `out`.
  void ReadTextInto(const char* key, const char* defaultText, char* out);

  ProfileFile profile;
  char confType[1024];
  char threads[1024];
  double version;
  int sections;
  char jobPath[260];
  int openResult;
};
