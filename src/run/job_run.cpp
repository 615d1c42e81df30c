#include "run/job_run.h"

#include <windows.h>

#include "common/path_text.h"
#include "common/trace.h"
#include "common/text_codec.h"
#include "run/base_folder.h"
#include "run/command_line.h"
#include "run/entry_pipeline.h"
#include "run/file_patterns.h"
#include "run/full_paths.h"
#include "run/metadata_choices.h"
#include "run/path_key.h"
#include "run/planned_entry.h"
#include "run/run_entries.h"
#include "run/run_resources.h"
#include "run/run_setup.h"
#include "run/target_table.h"
#include "ui/messages.h"

namespace {

// The folder that holds the job file, with its trailing backslash: the base folder until
// a section sets one.
bool JobFolder(const std::wstring& jobPath, std::wstring* folder) {
  std::wstring folderPart = FolderPart(FullPath(jobPath));
  if (folderPart.empty()) return false;
  *folder = folderPart;
  return true;
}

// The thread count of the job: its "Threads" value, or the default (with a notice when
// the value is not one).
int ChooseThreads(const JobFile& job) {
  int threads = DefaultThreads();
  const std::wstring* text = job.GetThreads();
  if (text && !ParseThreads(Utf8FromWide(*text).c_str(), &threads)) {
    ShowMessage(Message::ThreadsInvalid, *text);
    threads = DefaultThreads();
  }
  return threads;
}

const char* const kMetadataKeys[] = {kMetadataKey, kColorProfileKey, kKeepFileTimeKey};

std::wstring KeyText(const char* key, const std::wstring& value) { return WideFromUtf8(key) + L"=" + value; }

// The metadata choices every section starts from: the global section's keys that the
// command line leaves to the job, each bad value shown and left at its default.
MetadataChoices GlobalChoices(const JobFile& job, const MetadataOptions& options) {
  MetadataChoices choices;
  for (const char* key : kMetadataKeys) {
    const std::wstring* value = job.GetGlobalText(key);
    if (OptionDecides(key, options) || !value) continue;
    if (!ParseMetadataChoice(key, *value, &choices)) ShowMessage(Message::GlobalValueInvalid, KeyText(key, *value));
  }
  return choices;
}

// The selected section's metadata choices: its own keys over the global ones, and the
// command line's over both. A bad value is the section's notice and keeps the global one.
MetadataChoices SectionChoices(JobFile& job, int number, const MetadataChoices& global,
                               const MetadataOptions& options, RunState& run) {
  MetadataChoices choices = global;
  for (const char* key : kMetadataKeys) {
    std::wstring value;
    if (OptionDecides(key, options) || !job.GetSectionText(key, &value)) continue;
    if (!ParseMetadataChoice(key, value, &choices)) {
      Notice(run, Message::SectionValueInvalid, KeyText(key, value), number);
    }
  }
  return WithOptions(choices, options);
}

// `path` below `base` (a full folder path ending in a backslash) as a relative path; the
// full path when it is not below it.
std::wstring BelowFolder(const std::wstring& path, const std::wstring& base) {
  if (path.size() > base.size() && path.compare(0, base.size(), base) == 0) return path.substr(base.size());
  return path;
}

// Entry `number` of the selected section: one file, or the files its pattern stands for
// ("*" or "?" in its last part, or a "**" folder part), each named in the report by its
// path below the base folder. A pattern never matches an output the run has planned,
// written yet or not, so that it stands for the same files at every thread count. A
// pattern that matches nothing is the entry's failure, naming it as a full path. False:
// no further entry may start.
bool ConvertJobEntry(const std::wstring& entry, int number, const RunFolders& folders, const Target& target,
                     int quality, const MetadataChoices& choices, EntryPipeline& entries, RunState& run) {
  if (!IsPattern(entry)) {
    PlannedEntry planned = JobEntry(entry, number, folders, target);
    if (!planned.refused) run.outputsPlanned.insert(LongPathKey(planned.outputPath));
    return entries.Convert(planned, target, quality, choices);
  }
  std::wstring base = FullPathOf(folders.base);
  std::wstring pattern = FullPathOf(folders.base + entry);
  std::vector<ExpandedEntry> found;
  for (const ExpandedEntry& file : ExpandPattern(pattern, DiskFolderLister())) {
    if (file.noMatch || !run.outputsPlanned.count(LongPathKey(file.input))) found.push_back(file);
  }
  if (found.empty()) found.push_back({pattern, std::wstring(), true});
  entries.AddFiles(static_cast<int>(found.size()) - 1);
  for (const ExpandedEntry& file : found) {
    std::wstring text = file.noMatch ? entry : BelowFolder(file.input, base);
    PlannedEntry planned = FoundEntry(file, number, text, folders.output, target);
    if (!planned.refused) run.outputsPlanned.insert(LongPathKey(planned.outputPath));
    if (!entries.Convert(planned, target, quality, choices)) return false;
  }
  return true;
}

// Section `number`, selected: its base folder, its target, and its entries. False: the
// run stops. Every entry of the section is settled when it returns, so that the next
// section's dialog and messages come after them.
bool ConvertSection(JobFile& job, int number, RunFolders& folders, const MetadataChoices& globalChoices,
                    const MetadataOptions& options, EntryPipeline& entries, RunState& run) {
  int files = job.GetFiles();
  entries.BeginSection(number);

  Message baseFailure = Message::PathTooLong;
  if (!ResolveBaseFolder(job, &folders.base, &baseFailure)) {
    std::wstring argument = baseFailure == Message::PathTooLong ? folders.base : std::wstring();
    if (run.onError == OnErrorMode::Stop) {
      run.stopped = true;
      run.stop = Report(baseFailure, argument, number);
      return false;
    }
    std::wstring text;
    FormatMessageText(baseFailure, argument, number, &text);
    run.failures.Record(number, 0, std::wstring(), text, files);
    entries.Skip(files);
    return true;
  }

  std::wstring convertTo = job.GetConvertTo();

  const Target* target = FindTarget(convertTo);
  if (!target) {
    Notice(run, Message::TargetNotSupported, convertTo, number, files);
    entries.Skip(files);
    return true;
  }

  int quality = kDefaultQuality;
  if (target->writer == WriterKind::Jpeg) {
    std::wstring qualityText = job.GetQuality();
    if (!ParseQuality(qualityText, &quality)) {
      Notice(run, Message::QualityInvalid, qualityText, number);
      quality = kDefaultQuality;
    }
  }

  MetadataChoices choices = SectionChoices(job, number, globalChoices, options, run);
  for (int entry = 1; entry <= files; ++entry) {
    if (!ConvertJobEntry(job.GetFileEntry(entry), entry, folders, *target, quality, choices, entries, run)) break;
  }
  bool goOn = entries.Finish();
  TakeFailures(entries, run);
  return goOn;
}

// The job's total of files: the selected sections' counts added up, read as the run will
// read them (a number the job file cannot hold reads the section selected before).
int TotalFiles(JobFile& job) {
  int total = 0;
  int sections = job.GetSections();
  for (int section = 1; section <= sections; ++section) {
    job.SelectSection(section);
    int files = job.GetFiles();
    if (files > 0) total += files;
  }
  return total;
}

// The job's sections, in order.
bool ConvertSections(JobFile& job, RunFolders& folders, const RunSetup& setup, const MetadataChoices& globalChoices,
                     const MetadataOptions& options, RunState& run) {
  return ConvertEntries(setup, TotalFiles(job), run, [&](EntryPipeline& entries) {
    int sections = job.GetSections();
    for (int section = 1; section <= sections; ++section) {
      // A number the job file cannot hold only warns; the section loaded before is used.
      if (!job.SelectSection(section)) Notice(run, Message::SectionInvalid, std::wstring(), section);
      if (!ConvertSection(job, section, folders, globalChoices, options, entries, run)) break;
    }
  });
}

}  // namespace

bool RunJob(JobFile& job, const std::wstring& jobPath, const CommandPlan& plan,
            const std::vector<std::wstring>& crashedPlugins, const std::vector<UnusablePlugin>& unusablePlugins) {
  trace::Span reading("read job");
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
  if (!JobFolder(jobPath, &folders.base)) {
    ShowMessage(Message::PathTooLong, jobPath);
    return false;
  }

  if (job.GetConfType() != L"Pelmora") {
    ShowMessage(Message::NotAJobFile, jobPath);
  }
  // The command line's thread count wins over the job's, which is then not read.
  int threads = plan.threads > 0 ? plan.threads : ChooseThreads(job);
  RunState run;
  if (!ParseOnError(job.GetOnError(), &run.onError)) {
    ShowMessage(Message::OnErrorInvalid, job.GetOnError());
  }
  MetadataChoices globalChoices = GlobalChoices(job, plan.metadata);
  reading.End();

  RunSetup setup = {&folders, std::wstring(), threads, jobPath, crashedPlugins};
  if (!FindPluginFolder(&folders.plugins) || !FindHost(&setup.hostPath)) return false;
  setup.unusablePlugins = unusablePlugins;
  if (!ChooseOutputFolder(plan.outFolder, std::wstring(), &folders.output)) return false;
  return ConvertSections(job, folders, setup, globalChoices, plan.metadata, run);
}
