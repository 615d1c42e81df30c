// The job file: a "global" section (ConfType, Version, Sections, OnError, Threads) and
// numbered sections "Section01" to "Section99" (BaseDirBy, BaseDirReg, ConvertTo, Quality,
// Files, File0001...). The metadata keys (Metadata, ColorProfile, KeepFileTime) may stand in
// either: the global one is every section's default. One numbered section is held at a
// time.
//
// The file's encoding is chosen once from its whole bytes (a UTF-8 or UTF-16 byte order
// mark, else UTF-8 when the bytes are valid UTF-8 beyond ASCII, else the ANSI code page).
// The syntax is read on the bytes (UTF-16 becomes UTF-8 first); each value is then decoded
// from the file's encoding into UTF-16.
#pragma once

#include <map>
#include <string>

#include "common/text_codec.h"
#include "job/job_text.h"

class JobFile {
 public:
  JobFile();
  virtual ~JobFile();  // releases the lines of the section loaded last
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  // 1 when the global section was loaded and its values taken, 0 otherwise;
  // GetOpenResult() then tells why.
  int Open(const std::wstring& path);
  // The load result of Open: 0, -1 (the path is empty or does not fit 260 UTF-16 units
  // with its terminator), -2 (the file cannot be opened or read) or -6 (a header line
  // without "]").
  int GetOpenResult() const;
  // How the file's texts were read (Ansi until a file was opened).
  TextEncoding GetEncoding() const { return text.Encoding(); }

  const std::wstring& GetConfType() const;
  // The "Threads" value of the global section, or null when the key is absent.
  const std::wstring* GetThreads() const;
  int GetSections() const;
  // The global "OnError" text: what the run does after a failing entry ("Stop" when the
  // key is missing).
  const std::wstring& GetOnError() const;

  // The global section's value of a metadata key ("Metadata", "ColorProfile",
  // "KeepFileTime") as Open found it, or null when the key is absent there.
  const std::wstring* GetGlobalText(const char* key) const;

  // 1 when n lies in 1..99 and that section was loaded; 0 (nothing done) otherwise. Each
  // section is read from the file anew: a file gone since Open reads as empty sections.
  int SelectSection(int n);

  // Accessors of the selected section; each value is read through 1024 bytes of the file.
  int GetFiles();
  std::wstring GetBaseDirBy();
  std::wstring GetBaseDirReg();
  std::wstring GetConvertTo();
  std::wstring GetQuality();  // "Quality", default "90"
  std::wstring GetFileEntry(int n);
  // The selected section's value of `key`; false (and `value` untouched) when the key is
  // absent there.
  bool GetSectionText(const char* key, std::wstring* value);

 private:
  // Loads `section` from the file's bytes as they are now; the result of the load.
  int Load(const char* section);
  std::wstring ReadText(const char* key, const char* defaultText);

  JobText text;
  std::wstring confType;
  std::wstring onError;
  std::wstring threads;
  bool threadsGiven;
  std::map<std::string, std::wstring> globalTexts;  // the metadata keys given in "global"
  double version;
  int sections;
  std::wstring jobPath;
  int openResult;
};
