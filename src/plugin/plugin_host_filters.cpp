// The plug-ins' file filters, asked of the hosts one plug-in at a time.
#include <string>
#include <vector>

#include "plugin/host_process.h"
#include "plugin/host_wire.h"
#include "plugin/plugin_host.h"

// The filters of plug-in `index`, from a host already started. False when the host died,
// hung or broke the wire: the plug-in being asked is the one.
bool PluginHost::AskFilters(Process* host, size_t index, std::wstring* text) {
  HostControl* control = host->control;
  control->first = static_cast<DWORD>(index);
  control->count = 1;
  HostPlugin* entries = HostPlugins(control);
  for (size_t i = 0; i < plugins_.size(); ++i) entries[i].skip = pluginSkipped_[i] ? 1 : 0;
  if (Exchange(host, static_cast<LONG>(HostRequest::Filters)) != Outcome::Replied) return false;
  if (control->result != static_cast<LONG>(HostReply::Filters)) return false;
  DWORD length = control->filterChars;
  if (length >= kHostFilterChars) return false;
  // Copied once: the host can go on writing the block.
  text->assign(control->filters, length);
  return text->find(L'\0') == std::wstring::npos;
}

bool PluginHost::ListFilters(std::vector<std::wstring>* filterTexts, DecodeFailure* reason,
                             std::vector<std::wstring>* failedPlugins) {
  DecodeFailure why = DecodeFailure::None;
  if (!reason) reason = &why;
  *reason = DecodeFailure::None;
  if (!List()) {
    *reason = DecodeFailure::PluginFolderTooLong;
    return false;
  }
  for (size_t i = 0; i < plugins_.size(); ++i) {
    if (pluginSkipped_[i]) continue;
    // A host that died while idle is started again; the plug-in asked next is not to blame.
    Process* host = HostFor(i);
    if (!host) {
      *reason = DecodeFailure::HostCannotStart;
      return false;
    }
    std::wstring text;
    if (AskFilters(host, i, &text)) {
      if (!text.empty()) filterTexts->push_back(text);
      continue;
    }
    Kill(host);
    MarkSkipped(i);
    if (failedPlugins) failedPlugins->push_back(plugins_[i]);
  }
  return true;
}
