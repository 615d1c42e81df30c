#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "plugin/pe_imports.h"
#include "plugin/plugin_usability.h"
#include "test_folder.h"

namespace {

// A small PE image: the headers, one section at file offset 0x200 (address 0x1000) that
// holds the import descriptors and then the DLL names.
struct MadeImage {
  bool wide = false;  // PE32+
  uint16_t machine = 0x14C;
  bool dll = true;
  std::vector<std::string> imports{"KERNEL32.dll", "helper.dll"};
};

const size_t kSectionOffset = 0x200;
const uint32_t kSectionAddress = 0x1000;

void Put16(std::string* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string* bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Where the section's name area starts: after the descriptors and the closing one.
size_t NamesOffset(const MadeImage& image) { return kSectionOffset + 20 * (image.imports.size() + 1); }

std::string Make(const MadeImage& image) {
  std::string bytes(0x400, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  const size_t pe = 0x40;
  Put32(&bytes, 0x3C, pe);
  std::memcpy(&bytes[pe], "PE\0\0", 4);
  const size_t file = pe + 4;
  const uint16_t optionalBytes = image.wide ? 240 : 224;
  Put16(&bytes, file, image.machine);
  Put16(&bytes, file + 2, 1);
  Put16(&bytes, file + 16, optionalBytes);
  Put16(&bytes, file + 18, image.dll ? 0x2102 : 0x0102);
  const size_t optional = file + 20;
  Put16(&bytes, optional, image.wide ? 0x20B : 0x10B);
  const size_t count = optional + (image.wide ? 108 : 92);
  Put32(&bytes, count, 16);
  Put32(&bytes, count + 4 + 8, kSectionAddress);  // the import directory
  Put32(&bytes, count + 4 + 12, static_cast<uint32_t>(20 * (image.imports.size() + 1)));
  const size_t section = optional + optionalBytes;
  std::memcpy(&bytes[section], ".idata", 6);
  Put32(&bytes, section + 8, 0x200);
  Put32(&bytes, section + 12, kSectionAddress);
  Put32(&bytes, section + 16, 0x200);
  Put32(&bytes, section + 20, kSectionOffset);
  size_t name = NamesOffset(image);
  for (size_t i = 0; i < image.imports.size(); ++i) {
    Put32(&bytes, kSectionOffset + 20 * i + 12, static_cast<uint32_t>(kSectionAddress + name - kSectionOffset));
    Put32(&bytes, kSectionOffset + 20 * i + 16, kSectionAddress + 0x1F0);
    std::memcpy(&bytes[name], image.imports[i].c_str(), image.imports[i].size() + 1);
    name += image.imports[i].size() + 1;
  }
  return bytes;
}

PeRead Read(const std::string& bytes, PeFacts* facts) {
  return ReadPeFacts(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), facts);
}

const size_t kOptional32 = 0x40 + 4 + 20;
const size_t kImportRva32 = kOptional32 + 92 + 4 + 8;
const size_t kSectionTable32 = kOptional32 + 224;

}  // namespace

TEST(PeImportsTest, MadeImages) {
  MadeImage dll32;
  MadeImage dll64;
  dll64.wide = true;
  dll64.machine = 0x8664;
  MadeImage program = dll32;
  program.dll = false;
  MadeImage none = dll32;
  none.imports.clear();
  const std::string good = Make(dll32);
  const size_t firstName = NamesOffset(dll32);
  const std::vector<std::string> both{"KERNEL32.dll", "helper.dll"};

  struct Case {
    const char* name;
    std::string bytes;
    PeRead want;
    uint16_t machine;
    bool dll;
    std::vector<std::string> imports;
  };
  std::vector<Case> cases = {
      {"good 32-bit DLL", good, PeRead::Ok, 0x14C, true, both},
      {"good 64-bit DLL", Make(dll64), PeRead::Ok, 0x8664, true, both},
      {"a program, not a DLL", Make(program), PeRead::Ok, 0x14C, false, both},
      {"no imports", Make(none), PeRead::Ok, 0x14C, true, {}},
      {"empty", std::string(), PeRead::NotPe, 0, false, {}},
      {"text", std::string("this is no plug-in at all, only words ") + std::string(100, 'x'), PeRead::NotPe, 0,
       false, {}},
      {"MZ only", "MZ", PeRead::HeadersCut, 0, false, {}},
      {"PE header past the end", good.substr(0, 0x40), PeRead::HeadersCut, 0, false, {}},
      {"optional header cut", good.substr(0, kOptional32 + 50), PeRead::HeadersCut, 0, false, {}},
      {"section table cut", good.substr(0, kSectionTable32 + 20), PeRead::HeadersCut, 0, false, {}},
  };
  {
    std::string bytes = good;
    bytes[0x40 + 1] = 'X';
    cases.push_back({"no PE signature", bytes, PeRead::NotPe, 0, false, {}});
  }
  {
    std::string bytes = good;
    Put32(&bytes, 0x3C, 0xFFFFFFF0u);
    cases.push_back({"PE offset far past the end", bytes, PeRead::HeadersCut, 0, false, {}});
  }
  {
    std::string bytes = good;
    Put32(&bytes, kImportRva32, 0x9000);
    cases.push_back({"import directory in no section", bytes, PeRead::ImportsOutside, 0x14C, true, {}});
  }
  {
    std::string bytes = good;
    Put32(&bytes, kImportRva32, 0);
    cases.push_back({"import directory zero", bytes, PeRead::Ok, 0x14C, true, {}});
  }
  cases.push_back({"import directory past the end of the file", good.substr(0, kSectionOffset + 10),
                   PeRead::ImportsOutside, 0x14C, true, {}});
  {
    // Every descriptor non-zero up to the section's end: the table never closes.
    std::string bytes = good;
    for (size_t at = kSectionOffset; at < bytes.size(); ++at) bytes[at] = '\x01';
    cases.push_back({"import table without its closing entry", bytes, PeRead::NameOutside, 0x14C, true, {}});
  }
  {
    std::string bytes = good;
    Put32(&bytes, kSectionOffset + 20 + 12, 0x7000);
    cases.push_back({"second name in no section", bytes, PeRead::NameOutside, 0x14C, true, {"KERNEL32.dll"}});
  }
  {
    // The name runs to the end of the file without its NUL.
    std::string bytes = good.substr(0, firstName + 5);
    cases.push_back({"name past the end", bytes, PeRead::NameOutside, 0x14C, true, {}});
  }
  {
    // The section is larger in memory than in the file: a name in the zero-filled tail
    // is not in the file.
    std::string bytes = good;
    Put32(&bytes, kSectionTable32 + 16, 0x40);
    cases.push_back({"names in the section's unfilled tail", bytes, PeRead::NameOutside, 0x14C, true, {}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeFacts facts;
    EXPECT_EQ(Read(c.bytes, &facts), c.want);
    EXPECT_EQ(facts.machine, c.machine);
    EXPECT_EQ(facts.dll, c.dll);
    EXPECT_EQ(facts.imports, c.imports);
  }
}

namespace {

#ifdef _WIN64
const char kHeif[] = "ifheif.sph";
const char kHeifLibrary[] = "libheif-x64.dll";
const char kDe265Library[] = "libde265-x64.dll";
const PluginKind kOwnKind = PluginKind::Bits64;
const PluginKind kOtherKind = PluginKind::Bits32;
#else
const char kHeif[] = "ifheif.spi";
const char kHeifLibrary[] = "libheif-x86.dll";
const char kDe265Library[] = "libde265-x86.dll";
const PluginKind kOwnKind = PluginKind::Bits32;
const PluginKind kOtherKind = PluginKind::Bits64;
#endif

// build\plugins\, beside build\test-plugins\.
std::string ShippedPluginDir() {
  std::string dir = TestPluginDir();
  dir.erase(dir.size() - 1);
  return dir.substr(0, dir.find_last_of('\\') + 1) + "plugins\\";
}

void AddShipped(const std::string& name, const std::string& folder) {
  std::string from = ShippedPluginDir() + name;
  ASSERT_TRUE(CopyFileA(from.c_str(), (folder + name).c_str(), FALSE)) << from;
}

}  // namespace

// What the folder holds beside the plug-in decides what is missing: the loader's order of
// its imports, and the imports of the DLLs found beside it.
TEST(PluginUsabilityTest, FilesOfTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> testFiles;     // from build\test-plugins
    std::vector<std::string> shippedFiles;  // from build\plugins
    std::string written;                    // bytes written as the plug-in, when not empty
    std::string plugin;
    PluginKind kind;
    PluginFault want;
    std::string missing;
  };
  const std::string needsHelper = "needs_helper" + kPluginExtension;
  const std::string good = "good" + kPluginExtension;
  const Case cases[] = {
      {"its helper beside it", {needsHelper, "pelmora_test_helper.dll"}, {}, "", needsHelper, kOwnKind,
       PluginFault::None, ""},
      {"its helper missing", {needsHelper}, {}, "", needsHelper, kOwnKind, PluginFault::MissingFile,
       "pelmora_test_helper.dll"},
      {"system DLLs only", {good}, {}, "", good, kOwnKind, PluginFault::None, ""},
      {"HEIC with both libraries", {}, {kHeif, kHeifLibrary, kDe265Library}, "", kHeif, kOwnKind,
       PluginFault::None, ""},
      {"HEIC without libde265: the library's own import", {}, {kHeif, kHeifLibrary}, "", kHeif, kOwnKind,
       PluginFault::MissingFile, kDe265Library},
      {"HEIC without libheif", {}, {kHeif, kDe265Library}, "", kHeif, kOwnKind, PluginFault::MissingFile,
       kHeifLibrary},
      {"a DLL for the other width", {good}, {}, "", good, kOtherKind, PluginFault::OtherWidth, ""},
      {"text under a plug-in's name", {}, {}, "not a DLL\r\n", "text.spi", kOwnKind, PluginFault::NotADll, ""},
      {"an empty file", {}, {}, "", "empty.spi", kOwnKind, PluginFault::NotADll,
       ""},
      {"a cut DLL", {}, {}, "MZ\x90", "cut.spi", kOwnKind, PluginFault::NotADll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    for (const std::string& file : c.testFiles) AddPlugin(file, file, temp.Path());
    for (const std::string& file : c.shippedFiles) AddShipped(file, temp.Path());
    if (c.testFiles.empty() && c.shippedFiles.empty()) temp.Write(c.plugin, c.written);
    // The host folder is the test's own: nothing of the plug-ins is there.
    PluginCheck check = CheckPluginFile(WideFromAnsi(temp.PathOf(c.plugin)), c.kind, WideFromAnsi(TestPluginDir()) + L"none\\");
    EXPECT_EQ(check.fault, c.want);
    EXPECT_EQ(check.missingFile, WideFromAnsi(c.missing));
  }
}

// A DLL the hosts' folder holds is found there too.
TEST(PluginUsabilityTest, DllsBesideTheHosts) {
  TempFolder temp;
  std::string plugins = temp.MakeFolder("plugins");
  std::string hosts = temp.MakeFolder("hosts");
  const std::string needsHelper = "needs_helper" + kPluginExtension;
  AddPlugin(needsHelper, needsHelper, plugins);
  AddPlugin("pelmora_test_helper.dll", "pelmora_test_helper.dll", hosts);
  PluginCheck check = CheckPluginFile(WideFromAnsi(plugins + needsHelper), kOwnKind, WideFromAnsi(hosts));
  EXPECT_EQ(check.fault, PluginFault::None);
}

// Our plug-ins' filters from their resource, without loading them (and so with a DLL they
// need missing); a file without that resource carries none.
TEST(PluginUsabilityTest, FiltersCarriedWithoutLoading) {
  struct Case {
    const char* plugin;
    const wchar_t* want;
  };
  const Case cases[] = {
      {kHeif, L"*.heic;*.heif;*.hif;*.avif"},
#ifdef _WIN64
      {"ifpng.sph", L"*.png"},
      {"ifjpeg.sph", L"*.jpg;*.jpeg;*.jpe;*.jfif"},
#else
      {"ifpng.spi", L"*.png"},
      {"ifjpeg.spi", L"*.jpg;*.jpeg;*.jpe;*.jfif"},
#endif
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    AddShipped(c.plugin, temp.Path());
    EXPECT_EQ(FiltersCarriedBy(WideFromAnsi(temp.PathOf(c.plugin))), c.want);
    EXPECT_EQ(GetModuleHandleA(temp.PathOf(c.plugin).c_str()), nullptr);
  }
  AddPlugin("good", "good" + kPluginExtension, temp.Path());
  EXPECT_EQ(FiltersCarriedBy(WideFromAnsi(temp.PathOf("good" + kPluginExtension))), L"");
  temp.Write("text.spi", "not a DLL");
  EXPECT_EQ(FiltersCarriedBy(WideFromAnsi(temp.PathOf("text.spi"))), L"");
  EXPECT_EQ(FiltersCarriedBy(WideFromAnsi(temp.PathOf("absent.spi"))), L"");
}
