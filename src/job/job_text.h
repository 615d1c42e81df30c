// The job file's text, read as the job file reader reads it: the syntax on the bytes, one
// section held at a time. The bytes of a whole file come in; its encoding is chosen once
// from them (see text_codec.h), UTF-16 is turned into UTF-8, and the values come out as
// bytes in the file's encoding (UTF-8, or the ANSI code page). No Windows functions here.
#pragma once

#include <string>

#include "common/text_codec.h"
#include "job/profile_file.h"

class JobText {
 public:
  JobText() = default;
  ~JobText();  // releases the lines held
  JobText(const JobText&) = delete;
  JobText& operator=(const JobText&) = delete;

  // Takes the file's bytes (replacing any taken before) and loads the section `name`.
  // Returns the load result: 0, -1 (a name of 256 bytes or more) or -6 (a header line
  // without "]"; the lines before it are kept).
  int Load(const std::string& fileBytes, const char* name);
  // Releases the lines held: every getter then gives its default.
  void Clear();

  TextEncoding Encoding() const { return encoding_; }

  // The value of `key` in the section held, or `defaultText`, cut to 1023 bytes.
  std::string Get(const char* key, const char* defaultText) const;
  // As ProfileGetInt and ProfileGetDouble read it.
  int GetInt(const char* key, int defaultValue) const;
  double GetDouble(const char* key, double defaultValue) const;

 private:
  ProfileFile profile_;
  TextEncoding encoding_ = TextEncoding::Ansi;
};
