// What a run sets up before it converts anything: the plug-in folder, the plug-in hosts,
// the plug-ins' file filters and the output folder. Each shows its own message when the
// run cannot go on.
#pragma once

#include <string>
#include <vector>

#include "run/command_plan.h"
#include "run/file_patterns.h"
#include "run/unusable_plugin.h"

// The plug-in folder of the run: the viewer's, or the "plugins" folder beside the program
// when the viewer records none. False when that folder does not exist or holds no
// plug-in, its message shown: the run stops.
bool FindPluginFolder(std::wstring* folder);

// The plug-in host beside the program (the 64-bit program: both hosts). False when one is
// not there, its message shown.
bool FindHost(std::wstring* hostPath);

// The file filters of the run's plug-ins, asked of a host of their own the first time
// they are wanted, at most once a run. Quiet: without a usable plug-in folder or host there
// are none (the run says why when it needs them); a plug-in that crashes or hangs meanwhile
// is kept for its notice and skipped by the run. A plug-in that cannot be loaded declares
// the filters it carries as data (see Unusable).
class FilterSource {
 public:
  const PictureFilters& Get();
  // The folder's plug-ins that cannot be loaded, found once, without the host.
  const std::vector<UnusablePlugin>& Unusable();
  bool HostFailed() const { return hostFailed_; }
  const std::vector<std::wstring>& Crashed() const { return crashed_; }

  // The crash notice of each plug-in that crashed since the last call.
  void ShowCrashes();

 private:
  bool asked_ = false;
  bool checked_ = false;
  std::vector<UnusablePlugin> unusable_;
  bool hostFailed_ = false;
  PictureFilters filters_;
  std::vector<std::wstring> crashed_;
  size_t shown_ = 0;
};

// What the command line's decision needs: the file system, and the plug-ins' filters only
// when a path's kind depends on them.
class CommandFacts : public PathFacts {
 public:
  explicit CommandFacts(FilterSource* filters) : filters_(filters) {}
  bool IsFolder(const std::wstring& path) const override;
  bool IsDeclaredPicture(const std::wstring& path) const override;

 private:
  FilterSource* filters_;
};

// The run's output folder, ending in a backslash: the one "/out:" names (made with its
// parents when missing), otherwise the one chosen in the dialog, which opens on
// `initialFolder` (empty: the program's folder). False: the run ends, its message shown
// (or the dialog cancelled).
bool ChooseOutputFolder(const std::wstring& outOption, const std::wstring& initialFolder, std::wstring* output);
