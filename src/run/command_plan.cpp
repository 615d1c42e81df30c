#include "run/command_plan.h"

#include "run/command_line.h"
#include "run/target_table.h"

namespace {

// `text` as ASCII bytes, for the number readers the job file's values go through. False
// when it holds anything else.
bool AsciiText(const std::wstring& text, std::string* out) {
  out->clear();
  for (wchar_t c : text) {
    if (c == L'\0' || c >= 0x80) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

bool IsOption(const std::wstring& token) { return token[0] == L'/' || token[0] == L'-'; }

// "/to:" values: a format, and for JPEG a quality after a second ":".
bool ParseTarget(const std::wstring& value, CommandPlan* plan) {
  size_t colon = value.find(L':');
  std::wstring name = value.substr(0, colon);
  PictureFormat format;
  if (SameAsciiWord(name, L"png")) {
    format = PictureFormat::Png;
  } else if (SameAsciiWord(name, L"bmp")) {
    format = PictureFormat::Bmp;
  } else if (SameAsciiWord(name, L"jpeg") || SameAsciiWord(name, L"jpg")) {
    format = PictureFormat::Jpeg;
  } else {
    return false;
  }
  int quality = 0;
  if (colon != std::wstring::npos) {
    std::string digits;
    if (format != PictureFormat::Jpeg || !AsciiText(value.substr(colon + 1), &digits) ||
        !ParseQuality(digits.c_str(), &quality)) {
      return false;
    }
  }
  plan->format = format;
  plan->formatGiven = true;
  plan->quality = quality;
  return true;
}

// One option token. False when it is known and its value is invalid.
bool ParseOption(const std::wstring& token, CommandPlan* plan, RunKind* sendTo) {
  std::wstring body = token.substr(1);
  size_t colon = body.find(L':');
  std::wstring name = body.substr(0, colon);
  bool hasValue = colon != std::wstring::npos;
  std::wstring value = hasValue ? body.substr(colon + 1) : std::wstring();

  if (SameAsciiWord(name, L"to")) return hasValue && ParseTarget(value, plan);
  if (SameAsciiWord(name, L"threads")) {
    std::string digits;
    int threads = 0;
    if (!hasValue || !AsciiText(value, &digits) || !ParseThreads(digits.c_str(), &threads)) return false;
    plan->threads = threads;
    return true;
  }
  if (SameAsciiWord(name, L"exists")) {
    if (SameAsciiWord(value, L"replace")) {
      plan->exists = ExistsRule::Replace;
    } else if (SameAsciiWord(value, L"skip")) {
      plan->exists = ExistsRule::Skip;
    } else if (SameAsciiWord(value, L"rename")) {
      plan->exists = ExistsRule::Rename;
    } else {
      return false;
    }
    return true;
  }
  if (SameAsciiWord(name, L"out")) {
    if (value.empty()) return false;
    plan->outFolder = value;
    return true;
  }
  if (SameAsciiWord(name, L"meta")) {
    if (SameAsciiWord(value, L"keep")) {
      plan->metadata.strip = false;
    } else if (SameAsciiWord(value, L"strip")) {
      plan->metadata.strip = true;
    } else {
      return false;
    }
    plan->metadata.stripGiven = true;
    return true;
  }
  if (SameAsciiWord(name, L"srgb")) {
    if (hasValue) return false;
    plan->metadata.toSrgb = true;
    return true;
  }
  if (SameAsciiWord(name, L"keeptime")) {
    if (hasValue) return false;
    plan->metadata.keepFileTime = true;
    return true;
  }
  if (SameAsciiWord(name, L"sendto")) {
    if (!hasValue) {
      *sendTo = RunKind::SendTo;
      return true;
    }
    if (!SameAsciiWord(value, L"remove")) return false;
    *sendTo = RunKind::SendToRemove;
    return true;
  }
  return true;  // unknown: passed over
}

// The extension of the last part of `path` (after its last "."), or empty.
std::wstring Extension(const std::wstring& path) {
  size_t nameStart = path.find_last_of(L"\\/:");
  nameStart = nameStart == std::wstring::npos ? 0 : nameStart + 1;
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) return std::wstring();
  return path.substr(dot + 1);
}

// A name that ends in ".ini" is a job file's, even when it names a folder: a job run says
// then that it cannot open it, as it always has.
bool IsJobName(const std::wstring& path) { return SameAsciiWord(Extension(path), L"ini"); }

// True when the paths are pictures to convert rather than a job: the last one is no job
// file's name, and some path (whichever Explorer put last) is a folder, a pattern, or a
// file whose extension a plug-in declares. The plug-ins are asked only when nothing else
// decides.
bool AnyPicturePath(const std::vector<std::wstring>& paths, const PathFacts& facts) {
  if (IsJobName(paths.back())) return false;
  for (const std::wstring& path : paths) {
    if (IsJobName(path)) continue;
    if (path.find_first_of(L"*?") != std::wstring::npos || facts.IsFolder(path)) return true;
  }
  for (const std::wstring& path : paths) {
    if (!IsJobName(path) && facts.IsDeclaredPicture(path)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& arguments) {
  std::vector<std::wstring> tokens;
  std::wstring token;
  bool quoted = false;
  for (wchar_t c : arguments) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L' ' && !quoted) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

CommandPlan PlanCommandLine(const std::wstring& arguments, const PathFacts& facts) {
  CommandPlan plan;
  RunKind sendTo = RunKind::Usage;  // Usage: neither /sendto nor /sendto:remove
  for (const std::wstring& token : SplitCommandLine(arguments)) {
    if (!IsOption(token)) {
      plan.paths.push_back(token);
    } else if (!ParseOption(token, &plan, &sendTo) && plan.badOption.empty()) {
      plan.badOption = token;
    }
  }

  if (!plan.badOption.empty()) {
    plan.kind = RunKind::BadOption;
  } else if (sendTo != RunKind::Usage) {
    plan.kind = sendTo;
  } else if (plan.paths.empty()) {
    plan.kind = RunKind::Usage;
  } else {
    plan.jobPath = plan.paths.back();
    plan.kind = plan.formatGiven || AnyPicturePath(plan.paths, facts) ? RunKind::PictureRun : RunKind::JobRun;
  }
  return plan;
}
