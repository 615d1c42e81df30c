#include "ui/messages.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Format(Message message, const char* text, int section = 0, size_t size = 1024) {
  std::string out(size, '\x7F');
  FormatMessageText(message, text, section, &out[0], size);
  return out.c_str();
}

// True when `text` ends on a character boundary of code page 932.
bool EndsOnWholeCharacter(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) i += IsDBCSLeadByte(static_cast<BYTE>(text[i])) ? 2 : 1;
  return i == text.size();
}

TEST(FormatMessageText, FillsThePathAndTheSectionNumber) {
  ASSERT_EQ(GetACP(), 932u);
  struct Case {
    Message message;
    const char* text;
    int section;
    std::string want;
  } cases[] = {
      {Message::PathTooLong, "C:\\x\\a.gif", 0, "C:\\x\\a.gif:\nパスが長すぎます。"},
      {Message::NotAJobFile, "job.ini", 0, "job.ini はぺるもらの設定ファイルではありません。"},
      {Message::QualityInvalid, "abc", 3, "Section03: Quality=abc\n画質の値が不正です。90 で変換します。"},
      {Message::TargetNotSupported, "GIF", 100,
       "Section100: ConvertTo=GIF\n変換先の形式に対応していません。このセクションのファイルは変換しません。"},
      {Message::TargetNotSupported, nullptr, 7,
       "Section07: ConvertTo=\n変換先の形式に対応していません。このセクションのファイルは変換しません。"},
      // A message without an argument ignores it, also a "%" in it.
      {Message::Finished, "%s%n", 0, "全ての処理が終了しました！"},
      // A "%" in the argument stays as it is.
      {Message::ImageCannotOpen, "C:\\100%s.gif", 0, "C:\\100%s.gif:\n画像ファイルを開けません。"},
      {Message::OnErrorInvalid, "continue", 0,
       "[global]: OnError=continue\n値が不正です。Stop として処理します。"},
      {Message::Cancelled, "%s", 12, "変換を中止しました。\n12 個のファイルを書き出しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Format(c.message, c.text, c.section), c.want);
  }
}

TEST(FormatMessageText, ShortensALongArgumentAndKeepsTheMessageWhole) {
  const std::string tail = ":\nパスが長すぎます。";
  std::string longPath(2000, 'p');
  std::string got = Format(Message::PathTooLong, longPath.c_str());
  EXPECT_EQ(got.size(), 1023u);
  EXPECT_EQ(got, std::string(1023 - tail.size(), 'p') + tail);
}

TEST(FormatMessageText, NeverCutsInsideADoubleByteCharacter) {
  const std::string tail = ":\nパスが長すぎます。";
  // 表 repeated: whatever the size, the argument is cut between two characters.
  std::string hyou;
  for (int i = 0; i < 40; ++i) hyou += "\x95\x5C";
  for (size_t size = tail.size() + 1; size < tail.size() + 12; ++size) {
    SCOPED_TRACE(size);
    std::string got = Format(Message::PathTooLong, hyou.c_str(), 0, size);
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    std::string argument = got.substr(0, got.size() - tail.size());
    EXPECT_EQ(argument.size() % 2, 0u);
    EXPECT_EQ(argument, hyou.substr(0, argument.size()));
    EXPECT_GE(argument.size() + 1, size - 1 - tail.size());
  }
}

TEST(FormatMessageText, ATinyBufferEndsOnAWholeCharacter) {
  // Not even the message's own words fit: they are cut between characters.
  for (size_t size = 1; size < 24; ++size) {
    SCOPED_TRACE(size);
    std::string got = Format(Message::Finished, nullptr, 0, size);
    EXPECT_LT(got.size(), size);
    EXPECT_TRUE(EndsOnWholeCharacter(got));
    EXPECT_EQ(got, std::string("全ての処理が終了しました！").substr(0, got.size()));
    EXPECT_GE(got.size() + 1, size - 1);
  }
}

TEST(MessageMapping, WriterStagesAndDecodeFailures) {
  struct Case {
    Message message;
    std::string want;
  } cases[] = {
      {WriteStageMessage(WriterKind::Bmp, WriteStage::Create), "o:\nファイルの作成に失敗しました。"},
      {WriteStageMessage(WriterKind::Png, WriteStage::Create), "o:\nファイルの作成に失敗しました。"},
      {WriteStageMessage(WriterKind::Bmp, WriteStage::FileHeader),
       "o:\nファイルへの書き込みに失敗しました。\n(BITMAPFILEHEADER)"},
      {WriteStageMessage(WriterKind::Bmp, WriteStage::HeaderBlock),
       "o:\nファイルへの書き込みに失敗しました。\n(BITMAPINFOHEADER)"},
      {WriteStageMessage(WriterKind::Bmp, WriteStage::PixelBlock),
       "o:\nファイルへの書き込みに失敗しました。\n(phImage)"},
      {WriteStageMessage(WriterKind::Png, WriteStage::Encode), "o:\nファイルへの書き込みに失敗しました。\n(PNG)"},
      {WriteStageMessage(WriterKind::Jpeg, WriteStage::Encode),
       "o:\nファイルへの書き込みに失敗しました。\n(JPEG)"},
      {WriteStageMessage(WriterKind::Jpeg, WriteStage::Close), "o:\nファイルのクローズに失敗しました。"},
      {DecodeFailureMessage(DecodeFailure::CannotReadImage), "o:\n画像ファイルを開けません。"},
      {DecodeFailureMessage(DecodeFailure::NotSupported),
       "o: この画像ファイルに対応していません。\n入力プラグインを確かめてください。"},
      {DecodeFailureMessage(DecodeFailure::PathTooLong), "o:\nパスが長すぎます。"},
      {DecodeFailureMessage(DecodeFailure::PluginFolderTooLong), "o:\nパスが長すぎます。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Format(c.message, "o"), c.want);
  }
}

TEST(FailureSummaryText, CountsListAndReportFile) {
  struct Case {
    const char* name;
    std::vector<std::string> shown;
    int more;
    bool reportWritten;
    std::string want;
  } cases[] = {
      {"one failure", {"Section01 File0002 b.png: b: 開けません。"}, 0, true,
       "3 個のファイルを書き出しました。\n1 個のファイルは書き出せませんでした。\n"
       "\nSection01 File0002 b.png: b: 開けません。"
       "\n\n失敗の一覧を書き出しました：\nC:\\out\\job-errors.txt"},
      {"more than shown, report not written", {"a", "b"}, 5, false,
       "3 個のファイルを書き出しました。\n1 個のファイルは書き出せませんでした。\n\na\nb"
       "\n（ほか 5 件）\n\n失敗の一覧を書き出せませんでした：\nC:\\out\\job-errors.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureSummaryText(3, 1, c.shown, c.more, "C:\\out\\job-errors.txt", c.reportWritten),
              c.want);
  }
}

}  // namespace
