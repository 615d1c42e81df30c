#include "run/command_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::wstring>;

// A made-up machine: a few folders, and plug-ins that declare the usual picture
// extensions and ".ini" too, as a plug-in that declares "*.*" would.
class FakeFacts : public PathFacts {
 public:
  bool IsFolder(const std::wstring& path) const override {
    for (const wchar_t* folder : {L"C:\\写真", L"D:\\旅行\\", L"C:\\My Pictures", L"C:\\사진", L"C:\\jobs.ini"}) {
      if (path == folder) return true;
    }
    return false;
  }
  bool IsDeclaredPicture(const std::wstring& path) const override {
    for (const wchar_t* extension : {L".png", L".PNG", L".jpg", L".JPG", L".bmp", L".ini", L".INI"}) {
      std::wstring end = extension;
      if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
  }
};

TEST(PlanCommandLine, ChoosesTheRun) {
  struct Case {
    const char* name;
    const wchar_t* commandLine;
    RunKind kind;
    Paths paths;
    const wchar_t* jobPath;
  } cases[] = {
      {"nothing", L"", RunKind::Usage, {}, L""},
      {"blanks", L"   ", RunKind::Usage, {}, L""},
      {"unknown options only", L"-v /x", RunKind::Usage, {}, L""},
      {"/to: with nothing else", L"/to:PNG", RunKind::Usage, {}, L""},
      {"/out: with nothing else", L"/out:C:\\出力", RunKind::Usage, {}, L""},
      {"a job file", L"C:\\jobs\\a.ini", RunKind::JobRun, {L"C:\\jobs\\a.ini"}, L"C:\\jobs\\a.ini"},
      {".ini in capitals", L"C:\\jobs\\A.INI", RunKind::JobRun, {L"C:\\jobs\\A.INI"}, L"C:\\jobs\\A.INI"},
      {".ini named like a picture", L"C:\\jobs\\holiday.jpg.ini", RunKind::JobRun,
       {L"C:\\jobs\\holiday.jpg.ini"}, L"C:\\jobs\\holiday.jpg.ini"},
      {"an extension no plug-in declares", L"C:\\jobs\\job.txt", RunKind::JobRun, {L"C:\\jobs\\job.txt"},
       L"C:\\jobs\\job.txt"},
      {"a folder named like a job file", L"C:\\jobs.ini", RunKind::JobRun, {L"C:\\jobs.ini"}, L"C:\\jobs.ini"},
      {"a folder named like a job file, with /to:", L"/to:PNG C:\\jobs.ini", RunKind::PictureRun, {L"C:\\jobs.ini"},
       L"C:\\jobs.ini"},
      {".ini in a folder name only", L"C:\\jobs.ini\\a.png", RunKind::PictureRun, {L"C:\\jobs.ini\\a.png"},
       L"C:\\jobs.ini\\a.png"},
      {"a job file with unknown options", L"-o C:\\jobs\\a.ini   /q", RunKind::JobRun, {L"C:\\jobs\\a.ini"},
       L"C:\\jobs\\a.ini"},
      {"one picture", L"C:\\in\\a.png", RunKind::PictureRun, {L"C:\\in\\a.png"}, L"C:\\in\\a.png"},
      {"one picture, extension in capitals", L"C:\\in\\A.JPG", RunKind::PictureRun, {L"C:\\in\\A.JPG"},
       L"C:\\in\\A.JPG"},
      {"several pictures", L"a.png b.jpg c.bmp", RunKind::PictureRun, {L"a.png", L"b.jpg", L"c.bmp"}, L"c.bmp"},
      {"a job file before a picture", L"job.ini a.png", RunKind::PictureRun, {L"job.ini", L"a.png"}, L"a.png"},
      {"a picture before a job file", L"a.png job.ini", RunKind::JobRun, {L"a.png", L"job.ini"}, L"job.ini"},
      {"a folder", L"C:\\写真", RunKind::PictureRun, {L"C:\\写真"}, L"C:\\写真"},
      {"a folder with its backslash, quoted", L"\"D:\\旅行\\\"", RunKind::PictureRun, {L"D:\\旅行\\"},
       L"D:\\旅行\\"},
      {"a quoted folder with a blank", L"\"C:\\My Pictures\"", RunKind::PictureRun, {L"C:\\My Pictures"},
       L"C:\\My Pictures"},
      {"a quoted picture with a blank", L"\"C:\\My Pictures\\a b.png\" -v", RunKind::PictureRun,
       {L"C:\\My Pictures\\a b.png"}, L"C:\\My Pictures\\a b.png"},
      {"/to: makes a job file a picture", L"/to:BMP job.ini", RunKind::PictureRun, {L"job.ini"}, L"job.ini"},
      {"/to: after the path", L"x.txt -to:png", RunKind::PictureRun, {L"x.txt"}, L"x.txt"},
      {"unknown options among pictures", L"/x:1 -foo a.png /C:\\b.png", RunKind::PictureRun, {L"a.png"}, L"a.png"},
      {"names in several scripts", L"C:\\사진 \"C:\\写真\\😀 é.png\"", RunKind::PictureRun,
       {L"C:\\사진", L"C:\\写真\\😀 é.png"}, L"C:\\写真\\😀 é.png"},
      {"a Japanese job file", L"\"C:\\作業 フォルダ\\ジョブ.ini\"", RunKind::JobRun, {L"C:\\作業 フォルダ\\ジョブ.ini"},
       L"C:\\作業 フォルダ\\ジョブ.ini"},
      // Explorer decides which path comes last: any picture, folder or pattern makes the
      // drop a picture run, unless the last path is a job file's.
      {"an undeclared file after pictures", L"a.png b.jpg IMG_5000.HEIC", RunKind::PictureRun,
       {L"a.png", L"b.jpg", L"IMG_5000.HEIC"}, L"IMG_5000.HEIC"},
      {"an undeclared file after a folder", L"C:\\写真 memo.txt", RunKind::PictureRun, {L"C:\\写真", L"memo.txt"},
       L"memo.txt"},
      {"a pattern without an extension", L"C:\\in\\IMG_*", RunKind::PictureRun, {L"C:\\in\\IMG_*"}, L"C:\\in\\IMG_*"},
      {"a pattern before an undeclared file", L"C:\\in\\IMG_?.x a.heic", RunKind::PictureRun,
       {L"C:\\in\\IMG_?.x", L"a.heic"}, L"a.heic"},
      {"undeclared files only: the last is the job", L"a.heic b.txt", RunKind::JobRun, {L"a.heic", L"b.txt"},
       L"b.txt"},
      {"two job files: the last", L"a.ini b.ini", RunKind::JobRun, {L"a.ini", L"b.ini"}, L"b.ini"},
      {"a folder named like a job file does not make pictures", L"C:\\jobs.ini x.txt", RunKind::JobRun,
       {L"C:\\jobs.ini", L"x.txt"}, L"x.txt"},
      {"/sendto", L"/sendto", RunKind::SendTo, {}, L""},
      {"/sendto with a picture", L"-SENDTO a.png", RunKind::SendTo, {L"a.png"}, L""},
      {"/sendto:remove", L"/SendTo:Remove", RunKind::SendToRemove, {}, L""},
      {"the later /sendto counts", L"/sendto /sendto:remove", RunKind::SendToRemove, {}, L""},
      {"a bad option before the usage", L"/to:GIF", RunKind::BadOption, {}, L""},
      {"a bad option before /sendto", L"/threads:0 /sendto", RunKind::BadOption, {}, L""},
  };
  FakeFacts facts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandPlan plan = PlanCommandLine(c.commandLine, facts);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.paths, c.paths);
    EXPECT_EQ(plan.jobPath, c.jobPath);
  }
}

TEST(PlanCommandLine, ReadsTheOptions) {
  struct Case {
    const wchar_t* commandLine;
    PictureFormat format;
    bool formatGiven;
    int quality;
    int threads;
    const wchar_t* outFolder;
  } cases[] = {
      {L"a.png", PictureFormat::Png, false, 0, 0, L""},
      {L"/to:bmp a.png", PictureFormat::Bmp, true, 0, 0, L""},
      {L"-TO:Jpeg a.png", PictureFormat::Jpeg, true, 0, 0, L""},
      {L"/to:JPG a.png", PictureFormat::Jpeg, true, 0, 0, L""},
      {L"/to:JPEG:85 a.png", PictureFormat::Jpeg, true, 85, 0, L""},
      {L"/to:jpg:1 a.png", PictureFormat::Jpeg, true, 1, 0, L""},
      {L"/to:JPEG:100 a.png", PictureFormat::Jpeg, true, 100, 0, L""},
      {L"/to:JPEG:70 /to:PNG a.png", PictureFormat::Png, true, 0, 0, L""},
      {L"/threads:1 a.png", PictureFormat::Png, false, 0, 1, L""},
      {L"-Threads:64 job.ini", PictureFormat::Png, false, 0, 64, L""},
      {L"/threads:8 /threads:2 a.png", PictureFormat::Png, false, 0, 2, L""},
      {L"/out:\"C:\\My Out\\出력 폴더\" a.png", PictureFormat::Png, false, 0, 0, L"C:\\My Out\\出력 폴더"},
      {L"\"/OUT:\\\\server\\share\" job.ini", PictureFormat::Png, false, 0, 0, L"\\\\server\\share"},
      {L"/out:D:\\😀", PictureFormat::Png, false, 0, 0, L"D:\\😀"},
  };
  FakeFacts facts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
    CommandPlan plan = PlanCommandLine(c.commandLine, facts);
    EXPECT_NE(plan.kind, RunKind::BadOption);
    EXPECT_EQ(plan.format, c.format);
    EXPECT_EQ(plan.formatGiven, c.formatGiven);
    EXPECT_EQ(plan.quality, c.quality);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.outFolder, c.outFolder);
  }
}

TEST(PlanCommandLine, ReadsWhatToDoWithExistingFiles) {
  struct Case {
    const wchar_t* commandLine;
    ExistsRule want;
  } cases[] = {
      {L"a.png", ExistsRule::Replace},
      {L"/exists:replace a.png", ExistsRule::Replace},
      {L"/exists:SKIP a.png", ExistsRule::Skip},
      {L"-Exists:rename a.png", ExistsRule::Rename},
      {L"/exists:skip /exists:rename a.png", ExistsRule::Rename},
  };
  FakeFacts facts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
    CommandPlan plan = PlanCommandLine(c.commandLine, facts);
    EXPECT_EQ(plan.kind, RunKind::PictureRun);
    EXPECT_EQ(plan.exists, c.want);
  }
}

TEST(PlanCommandLine, ReadsTheMetadataOptions) {
  struct Case {
    const wchar_t* commandLine;
    bool stripGiven;
    bool strip;
    bool toSrgb;
    bool keepFileTime;
  } cases[] = {
      {L"a.png", false, false, false, false},
      {L"/meta:strip a.png", true, true, false, false},
      {L"-META:Strip job.ini", true, true, false, false},
      {L"/meta:keep job.ini", true, false, false, false},
      {L"/meta:strip /meta:keep a.png", true, false, false, false},
      {L"/srgb a.png", false, false, true, false},
      {L"/sRGB /keeptime job.ini", false, false, true, true},
      {L"/KeepTime /meta:strip a.png", true, true, false, true},
  };
  FakeFacts facts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
    CommandPlan plan = PlanCommandLine(c.commandLine, facts);
    EXPECT_NE(plan.kind, RunKind::BadOption);
    EXPECT_EQ(plan.metadata.stripGiven, c.stripGiven);
    EXPECT_EQ(plan.metadata.strip, c.strip);
    EXPECT_EQ(plan.metadata.toSrgb, c.toSrgb);
    EXPECT_EQ(plan.metadata.keepFileTime, c.keepFileTime);
  }
}

TEST(PlanCommandLine, NamesTheFirstInvalidOptionAsWritten) {
  struct Case {
    const wchar_t* commandLine;
    const wchar_t* badOption;
  } cases[] = {
      {L"/to a.png", L"/to"},
      {L"/to: a.png", L"/to:"},
      {L"/to:GIF a.png", L"/to:GIF"},
      {L"/to:PNG:90 a.png", L"/to:PNG:90"},
      {L"/to:BMP: a.png", L"/to:BMP:"},
      {L"/to:JPEG: a.png", L"/to:JPEG:"},
      {L"/to:JPEG:0 a.png", L"/to:JPEG:0"},
      {L"/to:JPEG:101 a.png", L"/to:JPEG:101"},
      {L"-to:jpg:8x a.png", L"-to:jpg:8x"},
      {L"/to:JPEG:+5 a.png", L"/to:JPEG:+5"},
      {L"/to:JPEG:８５ a.png", L"/to:JPEG:８５"},  // full-width digits
      {L"/to:ＰＮＧ a.png", L"/to:ＰＮＧ"},
      {L"/threads job.ini", L"/threads"},
      {L"/threads: job.ini", L"/threads:"},
      {L"/threads:0 job.ini", L"/threads:0"},
      {L"/threads:65 job.ini", L"/threads:65"},
      {L"/THREADS:-1 job.ini", L"/THREADS:-1"},
      {L"/threads:four job.ini", L"/threads:four"},
      {L"/out a.png", L"/out"},
      {L"/out: a.png", L"/out:"},
      {L"/sendto:", L"/sendto:"},
      {L"/sendto:yes", L"/sendto:yes"},
      {L"\"/to:G I F\" a.png", L"/to:G I F"},
      {L"a.png /to:GIF /threads:0", L"/to:GIF"},
      {L"/to:PNG /threads:99 /to:GIF", L"/threads:99"},
      {L"/exists a.png", L"/exists"},
      {L"/exists: a.png", L"/exists:"},
      {L"/exists:overwrite a.png", L"/exists:overwrite"},
      {L"/exists:skip:1 a.png", L"/exists:skip:1"},
      {L"/meta a.png", L"/meta"},
      {L"/meta: a.png", L"/meta:"},
      {L"/meta:none job.ini", L"/meta:none"},
      {L"/meta:stripped job.ini", L"/meta:stripped"},
      {L"/srgb:yes a.png", L"/srgb:yes"},
      {L"/srgb: a.png", L"/srgb:"},
      {L"/keeptime:1 job.ini", L"/keeptime:1"},
  };
  FakeFacts facts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
    CommandPlan plan = PlanCommandLine(c.commandLine, facts);
    EXPECT_EQ(plan.kind, RunKind::BadOption);
    EXPECT_EQ(plan.badOption, c.badOption);
  }
}

TEST(SplitCommandLine, CutsAtBlanksOutsideQuotes) {
  struct Case {
    const wchar_t* arguments;
    Paths tokens;
  } cases[] = {
      {L"", {}},
      {L"  a   b  ", {L"a", L"b"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"C:\\My\" \"Pictures\\a.png", {L"C:\\My Pictures\\a.png"}},
      {L"a\"\"b \"\" c", {L"ab", L"c"}},
      {L"\"C:\\open end.png", {L"C:\\open end.png"}},
      {L"a\tb", {L"a\tb"}},  // only the blank separates
      {L"\"C:\\사진 폴더\\😀.png\" /to:PNG", {L"C:\\사진 폴더\\😀.png", L"/to:PNG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.arguments)));
    EXPECT_EQ(SplitCommandLine(c.arguments), c.tokens);
  }
}

}  // namespace
