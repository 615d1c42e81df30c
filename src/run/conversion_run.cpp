#include "run/conversion_run.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "job/job_file.h"
#include "plugin/plugin_decoder.h"
#include "plugin/plugin_host.h"
#include "run/base_folder.h"
#include "run/command_line.h"
#include "run/folder_chooser.h"
#include "run/messages.h"
#include "run/target_table.h"
#include "writers/bmp_writer.h"
#include "writers/jpeg_writer.h"
#include "writers/png_writer.h"

namespace {

// What one run keeps from its start to its end.
struct RunFolders {
  char output[MAX_PATH];
  char plugins[MAX_PATH];
  char base[MAX_PATH];
};

// The folder that holds the job file, with its trailing backslash: the base folder until
// a section sets one.
bool JobFolder(const char* jobPath, char* folder) {
  char fullPath[MAX_PATH];
  char* namePart = nullptr;
  DWORD length = GetFullPathNameA(jobPath, MAX_PATH, fullPath, &namePart);
  if (length == 0 || length >= MAX_PATH) return false;
  const char* lastBackslash = FindLastBackslash(fullPath);
  if (!lastBackslash) return false;
  size_t folderLength = static_cast<size_t>(lastBackslash - fullPath) + 1;
  std::memcpy(folder, fullPath, folderLength);
  folder[folderLength] = '\0';
  return true;
}

WriteStage WriteImage(const Target& target, const HostedPicture& image, const char* outputPath,
                      int quality) {
  if (target.writer == WriterKind::Bmp) {
    return WriteBmpData(image.header, image.headerBytes, image.pixels, image.pixelBytes, outputPath);
  }
  if (target.writer == WriterKind::Png) {
    PngWriter writer;
    return writer.Write(image.header, image.pixels, image.pixelBytes, outputPath);
  }
  return WriteJpegFile(image.header, image.pixels, image.pixelBytes, outputPath, quality);
}

// Converts entry `number` of the selected section. False: its failure message has been
// shown and the run stops.
bool ConvertEntry(JobFile& job, int number, const RunFolders& folders, PluginHost& plugins,
                  const Target& target, int quality) {
  char entry[1024];
  job.GetFileEntry(number, entry);

  char inputPath[MAX_PATH];
  char outputPath[MAX_PATH];
  if (std::strlen(entry) >= MAX_PATH || !CopyText(inputPath, MAX_PATH, folders.base) ||
      !AppendText(inputPath, MAX_PATH, entry) ||
      !BuildOutputPath(folders.output, entry, target.extension, outputPath, MAX_PATH)) {
    ShowMessage(Message::PathTooLong, entry);
    return false;
  }

  HostedPicture image;
  DecodeFailure reason = DecodeFailure::None;
  std::vector<std::string> failedPlugins;
  int decoded = plugins.Decode(inputPath, &image, nullptr, 0, &reason, &failedPlugins);
  for (const std::string& plugin : failedPlugins) ShowMessage(Message::PluginCrashed, plugin.c_str());
  if (!decoded) {
    Message message = DecodeFailureMessage(reason);
    const char* argument = inputPath;
    if (message == Message::PathTooLong) argument = entry;
    if (message == Message::HostCannotStart) argument = plugins.HostPath();
    ShowMessage(message, argument);
    return false;
  }

  WriteStage stage = WriteImage(target, image, outputPath, quality);
  if (stage != WriteStage::Success) {
    ShowMessage(WriteStageMessage(target.writer, stage), outputPath);
    return false;
  }
  return true;
}

// Section `number`, selected: its base folder, its target, and its entries. False: a
// message has been shown and the run stops.
bool ConvertSection(JobFile& job, int number, RunFolders& folders, PluginHost& plugins) {
  if (!ResolveBaseFolder(job, folders.base)) return false;

  char convertTo[1024];
  job.GetConvertTo(convertTo);
  int files = job.GetFiles();

  const Target* target = FindTarget(convertTo);
  if (!target) {
    ShowMessage(Message::TargetNotSupported, convertTo, number);
    return true;
  }

  int quality = kDefaultQuality;
  if (target->writer == WriterKind::Jpeg) {
    char qualityText[1024];
    job.GetQuality(qualityText);
    if (!ParseQuality(qualityText, &quality)) {
      ShowMessage(Message::QualityInvalid, qualityText, number);
      quality = kDefaultQuality;
    }
  }

  for (int entry = 1; entry <= files; ++entry) {
    if (!ConvertEntry(job, entry, folders, plugins, *target, quality)) return false;
  }
  return true;
}

// Everything after the job path is known. False: the run stops with exit code 1 (its
// message, if any, has been shown).
bool RunJob(JobFile& job, const char* jobPath) {
  job.Open(jobPath);
  switch (job.GetOpenResult()) {
    case kProfileOk:
      break;
    case kProfileBadArgument:  // the path does not fit the reader
      ShowMessage(Message::PathTooLong, jobPath);
      return false;
    case kProfileMalformedHeader:
      ShowMessage(Message::JobInvalid, jobPath);
      return false;
    default:
      ShowMessage(Message::JobCannotOpen, jobPath);
      return false;
  }

  RunFolders folders;
  if (!JobFolder(jobPath, folders.base)) {
    ShowMessage(Message::PathTooLong, jobPath);
    return false;
  }

  if (std::strcmp(job.GetConfType(), "Pelmora") != 0) {
    ShowMessage(Message::NotAJobFile, jobPath);
  }

  folders.output[0] = '\0';
  if (!ChooseFolder(kOutputFolderTitle, folders.output)) return false;
  if (!AppendBackslashIfMissing(folders.output, MAX_PATH)) {
    ShowMessage(Message::PathTooLong, folders.output);
    return false;
  }

  ReadPluginFolder(folders.plugins);
  char hostPath[MAX_PATH];
  if (!HostPathBesideProgram(hostPath, sizeof(hostPath))) hostPath[0] = '\0';
  PluginHost plugins(hostPath, folders.plugins, PluginHangMilliseconds());

  int sections = job.GetSections();
  for (int section = 1; section <= sections; ++section) {
    // A number the job file cannot hold only warns; the section loaded before is used.
    if (!job.SelectSection(section)) ShowMessage(Message::SectionInvalid);
    if (!ConvertSection(job, section, folders, plugins)) return false;
  }

  ShowMessage(Message::Finished);
  return true;
}

}  // namespace

int RunConversion(const char* commandLine) {
  char jobPath[1024];
  switch (FindJobPath(commandLine, jobPath, sizeof jobPath)) {
    case JobPathResult::Found:
      break;
    case JobPathResult::Missing:
      ShowMessage(Message::Usage);
      return 1;
    case JobPathResult::TooLong:
      ShowMessage(Message::PathTooLong, jobPath);
      return 1;
  }

  JobFile job;
  return RunJob(job, jobPath) ? 0 : 1;
}
