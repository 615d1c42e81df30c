#include "ui/messages.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Format(Message message, const std::wstring& text, int section = 0,
                    size_t limit = kMessageTextLimit) {
  std::wstring out = L"left over";
  FormatMessageText(message, text, section, &out, limit);
  return out;
}

TEST(FormatMessageText, FillsThePathAndTheSectionNumber) {
  struct Case {
    Message message;
    std::wstring text;
    int section;
    std::wstring want;
  } cases[] = {
      {Message::PathTooLong, L"C:\\x\\a.gif", 0, L"C:\\x\\a.gif:\nパスが長すぎます。"},
      {Message::NotAJobFile, L"job.ini", 0, L"job.ini はぺるもらの設定ファイルではありません。"},
      {Message::QualityInvalid, L"abc", 3, L"Section03: Quality=abc\n画質の値が不正です。90 で変換します。"},
      {Message::TargetNotSupported, L"GIF", 100,
       L"Section100: ConvertTo=GIF\n変換先の形式に対応していません。このセクションのファイルは変換しません。"},
      {Message::TargetNotSupported, std::wstring(), 7,
       L"Section07: ConvertTo=\n変換先の形式に対応していません。このセクションのファイルは変換しません。"},
      // A message without an argument ignores it, also a "%" in it.
      {Message::Finished, L"%s%n", 0, L"全ての処理が終了しました！"},
      // A "%" in the argument stays as it is.
      {Message::ImageCannotOpen, L"C:\\100%s.gif", 0, L"C:\\100%s.gif:\n画像ファイルを開けません。"},
      {Message::OnErrorInvalid, L"continue", 0,
       L"[global]: OnError=continue\n値が不正です。Stop として処理します。"},
      {Message::Cancelled, L"%s", 12, L"変換を中止しました。\n12 個のファイルを書き出しました。"},
      // Names outside every ANSI code page stay as they were written.
      {Message::ImageCannotOpen, L"C:\\사진\\照片 café \U0001F600.png", 0,
       L"C:\\사진\\照片 café \U0001F600.png:\n画像ファイルを開けません。"},
      {Message::OutOfMemory, L"C:\\in\\big.bmp", 0, L"C:\\in\\big.bmp:\nメモリが足りないため変換できません。"},
      {Message::PluginFolderMissing, L"C:\\spi", 0, L"C:\\spi:\nプラグインのフォルダが見つかりません。"},
      {Message::PluginFolderEmpty, L"C:\\spi", 0, L"C:\\spi:\nプラグインのフォルダにプラグインがありません。"},
      {Message::OptionInvalid, L"/q:abc", 0, L"/q:abc\nオプションの値が不正です。"},
      {Message::PatternNoMatch, L"C:\\in\\*.png", 0, L"C:\\in\\*.png:\n該当するファイルがありません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.want));
    EXPECT_EQ(Format(c.message, c.text, c.section), c.want);
  }
}

// The limit counts as Shift-JIS bytes do: the tail's nine Japanese characters count two
// each, so 1003 characters of the path stay, as they always did.
TEST(FormatMessageText, ShortensALongArgumentAndKeepsTheMessageWhole) {
  const std::wstring tail = L":\nパスが長すぎます。";
  std::wstring longPath(2000, L'p');
  EXPECT_EQ(Format(Message::PathTooLong, longPath), std::wstring(1003, L'p') + tail);
  // Japanese characters in the path count two each as well.
  std::wstring japanese(1000, L'表');
  EXPECT_EQ(Format(Message::PathTooLong, japanese), std::wstring(501, L'表') + tail);
}

TEST(FormatMessageText, NeverCutsInsideASurrogatePair) {
  const std::wstring tail = L":\nパスが長すぎます。";
  const size_t tailWeight = 20;  // two ASCII characters, nine Japanese ones
  // An emoji repeated (four each): whatever the limit, the argument is cut between two
  // characters, and no more than one character is given up.
  std::wstring emoji;
  for (int i = 0; i < 40; ++i) emoji += L"\U0001F600";
  for (size_t limit = tailWeight; limit < tailWeight + 12; ++limit) {
    SCOPED_TRACE(limit);
    std::wstring got = Format(Message::PathTooLong, emoji, 0, limit);
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    std::wstring argument = got.substr(0, got.size() - tail.size());
    EXPECT_EQ(argument.size() % 2, 0u);
    EXPECT_EQ(argument, emoji.substr(0, argument.size()));
    EXPECT_LE(tailWeight + argument.size() * 2, limit);
    EXPECT_GT(tailWeight + argument.size() * 2 + 4, limit);
  }
}

TEST(FormatMessageText, ATinyLimitCutsTheWordsThemselves) {
  // Not even the message's own words fit: they are cut between characters.
  const std::wstring words = L"全ての処理が終了しました！";
  for (size_t limit = 0; limit < 2 * words.size() + 2; ++limit) {
    SCOPED_TRACE(limit);
    std::wstring got = Format(Message::Finished, std::wstring(), 0, limit);
    EXPECT_EQ(got, words.substr(0, limit / 2));
  }
}

TEST(MessageMapping, WriterStagesAndDecodeFailures) {
  struct Case {
    Message message;
    std::wstring want;
  } cases[] = {
      {WriteStageMessage(WriterKind::Bmp, WriteStage::Create), L"o:\nファイルの作成に失敗しました。"},
      {WriteStageMessage(WriterKind::Png, WriteStage::Create), L"o:\nファイルの作成に失敗しました。"},
      {WriteStageMessage(WriterKind::Bmp, WriteStage::FileHeader),
       L"o:\nファイルへの書き込みに失敗しました。\n(BITMAPFILEHEADER)"},
      {WriteStageMessage(WriterKind::Bmp, WriteStage::HeaderBlock),
       L"o:\nファイルへの書き込みに失敗しました。\n(BITMAPINFOHEADER)"},
      {WriteStageMessage(WriterKind::Bmp, WriteStage::PixelBlock),
       L"o:\nファイルへの書き込みに失敗しました。\n(phImage)"},
      {WriteStageMessage(WriterKind::Png, WriteStage::Encode), L"o:\nファイルへの書き込みに失敗しました。\n(PNG)"},
      {WriteStageMessage(WriterKind::Jpeg, WriteStage::Encode),
       L"o:\nファイルへの書き込みに失敗しました。\n(JPEG)"},
      {WriteStageMessage(WriterKind::Jpeg, WriteStage::Close), L"o:\nファイルのクローズに失敗しました。"},
      {DecodeFailureMessage(DecodeFailure::CannotReadImage), L"o:\n画像ファイルを開けません。"},
      {DecodeFailureMessage(DecodeFailure::NotSupported),
       L"o: この画像ファイルに対応していません。\n入力プラグインを確かめてください。"},
      {DecodeFailureMessage(DecodeFailure::Damaged), L"o:\n画像ファイルが壊れているか、途中で切れています。"},
      {DecodeFailureMessage(DecodeFailure::PathTooLong), L"o:\nパスが長すぎます。"},
      {DecodeFailureMessage(DecodeFailure::PluginFolderTooLong), L"o:\nパスが長すぎます。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.want));
    EXPECT_EQ(Format(c.message, L"o"), c.want);
  }
}

TEST(PictureSummaryText, SaysWhatThePictureRunDid) {
  struct Case {
    const char* name;
    int written, notWritten, leftOut;
    std::vector<std::wstring> shown;
    std::wstring reportPath;
    std::wstring want;
  } cases[] = {
      {"all written", 120, 0, 0, {}, L"", L"全ての処理が終了しました！\n120 個のファイルを書き出しました。"},
      {"some left out", 120, 0, 7, {}, L"C:\\out\\pelmora-errors.txt",
       L"全ての処理が終了しました！\n120 個のファイルを書き出しました。\n対応していない形式のため 7 個を除きました。"
       L"\n\n一覧を書き出しました：\nC:\\out\\pelmora-errors.txt"},
      {"one renamed", 2, 0, 0, {L"C:\\in\\a.jpg: 同じ名前のファイルがあるため a (2).png として書き出しました。"},
       L"C:\\in\\pelmora-errors.txt",
       L"全ての処理が終了しました！\n2 個のファイルを書き出しました。\n"
       L"\nC:\\in\\a.jpg: 同じ名前のファイルがあるため a (2).png として書き出しました。"
       L"\n\n一覧を書き出しました：\nC:\\in\\pelmora-errors.txt"},
      {"a failure", 1, 1, 2, {L"C:\\b.png: 開けません。"}, L"C:\\out\\pelmora-errors.txt",
       L"1 個のファイルを書き出しました。\n1 個のファイルは書き出せませんでした。\n対応していない形式のため 2 個を除きました。"
       L"\n\nC:\\b.png: 開けません。\n\n失敗の一覧を書き出しました：\nC:\\out\\pelmora-errors.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureSummaryText(c.written, c.notWritten, c.leftOut, c.shown, 0, c.reportPath, true), c.want);
  }
}

TEST(PictureSummaryText, CountsWhatWasReplacedAndWhatWasKept) {
  struct Case {
    const char* name;
    PictureCounts counts;
    std::wstring want;
  } cases[] = {
      {"replaced", {5, 2, 0, 0, 0}, L"全ての処理が終了しました！\n5 個のファイルを書き出しました。\n2 個のファイルを置き換えました。"
                                    L"\n\n一覧を書き出しました：\nC:\\out\\pelmora-errors.txt"},
      {"kept", {1, 0, 3, 0, 0}, L"全ての処理が終了しました！\n1 個のファイルを書き出しました。\n3 個は既にあるため書き出しませんでした。"
                                L"\n\n一覧を書き出しました：\nC:\\out\\pelmora-errors.txt"},
      {"all at once", {4, 1, 2, 1, 1},
       L"4 個のファイルを書き出しました。\n1 個のファイルを置き換えました。\n2 個は既にあるため書き出しませんでした。"
       L"\n1 個のファイルは書き出せませんでした。\n対応していない形式のため 1 個を除きました。"
       L"\n\n失敗の一覧を書き出しました：\nC:\\out\\pelmora-errors.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PictureSummaryText(c.counts, {}, 0, L"C:\\out\\pelmora-errors.txt", true), c.want);
  }
}

TEST(FailureSummaryText, CountsListAndReportFile) {
  struct Case {
    const char* name;
    std::vector<std::wstring> shown;
    int more;
    bool reportWritten;
    std::wstring want;
  } cases[] = {
      {"one failure", {L"Section01 File0002 b.png: b: 開けません。"}, 0, true,
       L"3 個のファイルを書き出しました。\n1 個のファイルは書き出せませんでした。\n"
       L"\nSection01 File0002 b.png: b: 開けません。"
       L"\n\n失敗の一覧を書き出しました：\nC:\\out\\job-errors.txt"},
      {"more than shown, report not written", {L"a", L"b"}, 5, false,
       L"3 個のファイルを書き出しました。\n1 個のファイルは書き出せませんでした。\n\na\nb"
       L"\n（ほか 5 件）\n\n失敗の一覧を書き出せませんでした：\nC:\\out\\job-errors.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureSummaryText(3, 1, c.shown, c.more, L"C:\\out\\job-errors.txt", c.reportWritten),
              c.want);
  }
}

}  // namespace

// A plug-in that cannot be loaded: one plain line per reason, naming the plug-in (and the
// DLL it misses); a picture only it declares carries that line behind its path.
TEST(PluginUnusableText, NamesThePluginAndWhy) {
  struct Case {
    const char* name;
    PluginKind kind;
    PluginFault fault;
    std::wstring missing;
    std::wstring want;
  };
  const Case cases[] = {
      {"a DLL missing", PluginKind::Bits32, PluginFault::MissingFile, L"libde265-x86.dll",
       L"ifheif.spi: 必要なファイル libde265-x86.dll が見つからないため使えません。"},
      {"no DLL", PluginKind::Bits32, PluginFault::NotADll, L"",
       L"ifheif.spi: プラグインとして読み込めるファイルではないため使えません。"},
      {"not 32-bit", PluginKind::Bits32, PluginFault::OtherWidth, L"",
       L"ifheif.spi: 32 ビット用のプラグインではないため使えません。"},
      {"not 64-bit", PluginKind::Bits64, PluginFault::OtherWidth, L"",
       L"ifheif.spi: 64 ビット用のプラグインではないため使えません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginCheck check;
    check.fault = c.fault;
    check.missingFile = c.missing;
    EXPECT_EQ(PluginUnusableText(L"ifheif.spi", c.kind, check), c.want);
  }
  EXPECT_EQ(UnusablePluginPictureText(L"C:\\p\\photo.heic", L"ifheif.spi: x"), L"C:\\p\\photo.heic:\nifheif.spi: x");
}
