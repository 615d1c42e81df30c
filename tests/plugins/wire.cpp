// wire.spi: a plug-in that goes for its host's wire (host_wire.h) itself, as plug-in code
// in the host can: it finds the control block through the handle on the host's command
// line and writes replies, sizes and reports of its own. It accepts every file while
// PELMORA_WIRE_ROW names a way; in GetPicture it logs "GetPicture row=<way>", names the
// plug-in whose file name ends in "good.spi" as the one being called (except where the
// way says otherwise) and then:
//   reserve_section      replies "picture" without room, naming a section of its own of
//                        which only the first page is committed
//   file_section         the same with a section backed by a file
//   serial_in_use        replies "picture" naming the room of an earlier request
//   huge_header          asks for room for a header of 2 GB
//   pixels_past_section  takes the room, then replies a picture larger than it
//   blame_good           crashes
//   fresh_blame          names a new plug-in number before each crash
//   reply_twice          rings the reply twice
//   life_after_stop      calls its progress callback for ever, taking back the host's
//                        count of "stop" answers (logs "progress" once)
// and, asked for its file filters (GetPluginInfo 2):
//   filters_past_field   replies filters longer than the block's field holds
// Each way that does not end by itself waits (up to two minutes times
// PELMORA_TIME_SCALE) for the run to end the host.
#include <cstdlib>
#include <cstring>

#include "plugin/host_wire.h"
#include "test_plugin.h"

namespace {

const DWORD kGiveUpMs = 120000;

DWORD GiveUpMs() {
  char scale[32];
  DWORD got = GetEnvironmentVariableA("PELMORA_TIME_SCALE", scale, sizeof scale);
  double factor = got > 0 && got < sizeof scale ? std::atof(scale) : 1.0;
  return static_cast<DWORD>(kGiveUpMs * (factor > 1.0 ? factor : 1.0));
}

bool Row(const char* name) { return EnvironmentIs("PELMORA_WIRE_ROW", name); }

// The control block, through the handle the host was started with (its last argument).
HostControl* Control() {
  const wchar_t* line = GetCommandLineW();
  const wchar_t* last = std::wcsrchr(line, L' ');
  if (!last) return nullptr;
  HANDLE section = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(std::wcstoul(last + 1, nullptr, 10)));
  auto* head = static_cast<HostControl*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(HostControl)));
  if (!head) return nullptr;
  DWORD count = head->pluginCount;
  UnmapViewOfFile(head);
  return static_cast<HostControl*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, HostControlBytes(count)));
}

LONG GoodPlugin(HostControl* control) {
  HostPlugin* plugins = HostPlugins(control);
  for (DWORD i = 0; i < control->pluginCount; ++i) {
    size_t length = std::wcslen(plugins[i].path);
    if (length >= 8 && std::wcscmp(plugins[i].path + length - 8, L"good.spi") == 0) return static_cast<LONG>(i);
  }
  return -1;
}

void Reply(HostControl* control) {
  RingDoorbell(&control->replyBell, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(control->replyEvent)));
}

void WaitToBeEnded() {
  Sleep(GiveUpMs());
  ExitProcess(9);
}

void Crash() {
  int* volatile nowhere = nullptr;
  *nowhere = 1;
  nowhere = reinterpret_cast<int*>(0xFFFFFFF0u);
  *nowhere = 1;
}

void ReplyPicture(HostControl* control, DWORD room, DWORD headerBytes, DWORD pixelBytes) {
  control->roomHandle = room;
  control->headerBytes = headerBytes;
  control->pixelBytes = pixelBytes;
  control->decoder = GoodPlugin(control);
  control->result = static_cast<LONG>(HostReply::Picture);
  Reply(control);
}

}  // namespace

int WINAPI GetPluginInfo(int infoNumber, LPSTR buffer, int bufferLength) {
  if (infoNumber == 2 && Row("filters_past_field")) {
    LogLine("GetPluginInfo row=filters_past_field");
    if (HostControl* control = Control()) {
      control->filterChars = kHostFilterChars + 100;
      control->result = static_cast<LONG>(HostReply::Filters);
      Reply(control);
      WaitToBeEnded();
    }
  }
  return AnswerPluginInfo(infoNumber, buffer, bufferLength, "00IN", "writes the host's wire");
}

int WINAPI IsSupported(LPCSTR, DWORD_PTR) {
  char row[64];
  DWORD length = GetEnvironmentVariableA("PELMORA_WIRE_ROW", row, sizeof row);
  return length > 0 && length < sizeof row ? 1 : 0;
}

int WINAPI GetPicture(LPCSTR, LONG_PTR, UINT, HLOCAL*, HLOCAL*, FARPROC progress, LONG_PTR userValue) {
  char row[64] = "";
  GetEnvironmentVariableA("PELMORA_WIRE_ROW", row, sizeof row);
  LogLine("GetPicture row=%s", row);
  HostControl* control = Control();
  if (!control) return 8;
  if (!Row("life_after_stop")) InterlockedExchange(&control->callPlugin, GoodPlugin(control));

  if (Row("reserve_section") || Row("file_section")) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (Row("file_section")) {
      char path[MAX_PATH];
      GetTempPathA(sizeof path, path);
      lstrcatA(path, "wire-section.bin");
      file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    DWORD protect = PAGE_READWRITE | (file == INVALID_HANDLE_VALUE ? SEC_RESERVE : 0);
    HANDLE section = CreateFileMappingW(file, nullptr, protect, 0, 16u << 20, nullptr);
    if (void* view = section ? MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 4096) : nullptr) {
      BITMAPINFOHEADER header = MakeInfoHeader(2048, 2048, 24);
      std::memcpy(view, &header, sizeof header);  // a picture that needs all 16 MB
    }
    ReplyPicture(control, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(section)), sizeof(BITMAPINFOHEADER),
                 (16u << 20) - 64);
    WaitToBeEnded();
  } else if (Row("serial_in_use")) {
    ReplyPicture(control, control->roomHandle ? control->roomHandle : 4, sizeof(BITMAPINFOHEADER), 16);
    WaitToBeEnded();
  } else if (Row("huge_header")) {
    control->headerBytes = 0x7FFFFFF0u;
    control->pixelBytes = 16;
    control->result = static_cast<LONG>(HostReply::NeedRoom);
    Reply(control);
    WaitToBeEnded();
  } else if (Row("pixels_past_section")) {
    LONG seen = control->requestBell.count;
    control->headerBytes = sizeof(BITMAPINFOHEADER);
    control->pixelBytes = 16;
    control->result = static_cast<LONG>(HostReply::NeedRoom);
    Reply(control);
    HANDLE request = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(control->requestEvent));
    if (AwaitDoorbell(&control->requestBell, &seen, request, nullptr, GiveUpMs(), 0) == HostWait::Rung) {
      HANDLE room = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(control->roomHandle));
      DWORD bytes = control->roomBytes;
      if (void* view = room ? MapViewOfFile(room, FILE_MAP_WRITE, 0, 0, bytes) : nullptr) {
        BITMAPINFOHEADER header = MakeInfoHeader(2, 2, 24);
        std::memcpy(view, &header, sizeof header);
        UnmapViewOfFile(view);
      }
      ReplyPicture(control, 0, sizeof(BITMAPINFOHEADER), bytes + 4096);
    }
    WaitToBeEnded();
  } else if (Row("blame_good")) {
    Crash();
  } else if (Row("fresh_blame")) {
    static LONG fresh = 0;
    InterlockedExchange(&control->callPlugin, 100 + static_cast<LONG>(GetTickCount() % 1000) + ++fresh);
    Crash();
  } else if (Row("reply_twice")) {
    ReplyPicture(control, 0, sizeof(BITMAPINFOHEADER), 16);
    Reply(control);
    WaitToBeEnded();
  } else if (Row("life_after_stop")) {
    TestProgress callback = reinterpret_cast<TestProgress>(reinterpret_cast<void (*)(void)>(progress));
    LONG answers = control->stopAnswers;
    bool logged = false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < GiveUpMs();) {
      if (callback) callback(0, 1, userValue);
      InterlockedExchange(&control->stopAnswers, answers);
      if (!logged) LogLine("progress");
      logged = true;
      Sleep(1);
    }
    ExitProcess(9);
  }
  return 2;
}
