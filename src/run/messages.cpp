#include "run/messages.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "run/dialog_owner.h"

namespace {

const char kCaption[] = "ぺるもら ";
const char kUsageCaption[] = "Usage: ぺるもら";

enum class Argument { None, Text, SectionAndText, Number };

struct MessageEntry {
  Message message;
  const char* format;
  Argument argument;
  UINT type;
};

const MessageEntry kMessages[] = {
    {Message::Usage, "ぺるもグラフィックコンバータ\n使用法：pelmora.exe <ConfigFile>", Argument::None,
     MB_ICONINFORMATION},
    {Message::NotAJobFile, "%s はぺるもらの設定ファイルではありません。", Argument::Text,
     MB_ICONINFORMATION},
    {Message::JobCannotOpen, "%s:\n設定ファイルを開けません。", Argument::Text, MB_OK},
    {Message::JobInvalid, "%s:\n設定ファイルが不正です。文法を確認して下さい。", Argument::Text, MB_OK},
    {Message::SectionInvalid, "設定ファイルが不正です。文法を確認して下さい。", Argument::None,
     MB_ICONINFORMATION},
    {Message::RegistryCannotOpen, "指定されたレジストリを開けません。設定ファイルを確認して下さい。",
     Argument::None, MB_ICONINFORMATION},
    {Message::RegistryCannotRead, "指定されたレジストリを読めません。設定ファイルを確認して下さい。",
     Argument::None, MB_ICONINFORMATION},
    {Message::RegistryWrongType,
     "指定されたレジストリの種類が違います。設定ファイルを確認して下さい。", Argument::None,
     MB_ICONINFORMATION},
    {Message::ThreadsInvalid, "[global]: Threads=%s\nスレッド数の値が不正です。既定の数で変換します。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::QualityInvalid, "Section%02d: Quality=%s\n画質の値が不正です。90 で変換します。",
     Argument::SectionAndText, MB_ICONINFORMATION},
    {Message::TargetNotSupported,
     "Section%02d: ConvertTo=%s\n変換先の形式に対応していません。このセクションのファイルは変換しません。",
     Argument::SectionAndText, MB_ICONINFORMATION},
    {Message::PathTooLong, "%s:\nパスが長すぎます。", Argument::Text, MB_OK},
    {Message::ImageCannotOpen, "%s:\n画像ファイルを開けません。", Argument::Text, MB_OK},
    {Message::ImageNotSupported, "%s: この画像ファイルに対応していません。\n入力プラグインを確かめてください。",
     Argument::Text, MB_OK},
    {Message::PluginCrashed, "%s:\nプラグインが異常終了しました。このプラグインは以後使いません。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::HostCannotStart,
     "%s:\nプラグインを動かす補助プログラムを起動できません。ぺるもらと同じフォルダにあるか確認して下さい。",
     Argument::Text, MB_OK},
    {Message::WriteCreate, "%s:\nファイルの作成に失敗しました。", Argument::Text, MB_OK},
    {Message::WriteFileHeader, "%s:\nファイルへの書き込みに失敗しました。\n(BITMAPFILEHEADER)",
     Argument::Text, MB_OK},
    {Message::WriteHeaderBlock, "%s:\nファイルへの書き込みに失敗しました。\n(BITMAPINFOHEADER)",
     Argument::Text, MB_OK},
    {Message::WritePixelBlock, "%s:\nファイルへの書き込みに失敗しました。\n(phImage)", Argument::Text,
     MB_OK},
    {Message::WritePng, "%s:\nファイルへの書き込みに失敗しました。\n(PNG)", Argument::Text, MB_OK},
    {Message::WriteJpeg, "%s:\nファイルへの書き込みに失敗しました。\n(JPEG)", Argument::Text, MB_OK},
    {Message::WriteClose, "%s:\nファイルのクローズに失敗しました。", Argument::Text, MB_OK},
    {Message::OnErrorInvalid, "[global]: OnError=%s\n値が不正です。Stop として処理します。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::Cancelled, "変換を中止しました。\n%d 個のファイルを書き出しました。", Argument::Number,
     MB_OK},
    {Message::Finished, "全ての処理が終了しました！", Argument::None, MB_OK},
};

const MessageEntry& EntryOf(Message message) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.message == message) return entry;
  }
  return kMessages[0];  // every Message has an entry; this is not reached
}

// The length of the longest prefix of `text` that ends on a character boundary and is at
// most `limit` bytes long.
size_t WholeCharacterPrefix(const char* text, size_t limit) {
  size_t length = 0;
  while (text[length]) {
    size_t step = 1;
    if (IsDBCSLeadByte(static_cast<BYTE>(text[length]))) {
      if (!text[length + 1]) break;  // a lead byte whose second byte was cut off
      step = 2;
    }
    if (length + step > limit) break;
    length += step;
  }
  return length;
}

// Returns what snprintf returns: the length the whole text would have.
int FormatWith(const MessageEntry& entry, const char* text, int number, char* out, size_t size) {
  switch (entry.argument) {
    case Argument::None:
      return std::snprintf(out, size, "%s", entry.format);
    case Argument::Text:
      return std::snprintf(out, size, entry.format, text);
    case Argument::SectionAndText:
      return std::snprintf(out, size, entry.format, number, text);
    case Argument::Number:
      return std::snprintf(out, size, entry.format, number);
  }
  return 0;
}

}  // namespace

Message WriteStageMessage(WriterKind writer, WriteStage stage) {
  switch (stage) {
    case WriteStage::Create:
      return Message::WriteCreate;
    case WriteStage::FileHeader:
      return Message::WriteFileHeader;
    case WriteStage::HeaderBlock:
      return Message::WriteHeaderBlock;
    case WriteStage::PixelBlock:
      return Message::WritePixelBlock;
    case WriteStage::Close:
      return Message::WriteClose;
    case WriteStage::Encode:
    case WriteStage::Success:
      break;
  }
  // A library error while encoding; the BMP writer has no such stage, its pixel write is
  // the nearest.
  switch (writer) {
    case WriterKind::Png:
      return Message::WritePng;
    case WriterKind::Jpeg:
      return Message::WriteJpeg;
    case WriterKind::Bmp:
      break;
  }
  return Message::WritePixelBlock;
}

Message DecodeFailureMessage(DecodeFailure reason) {
  switch (reason) {
    case DecodeFailure::CannotReadImage:
      return Message::ImageCannotOpen;
    case DecodeFailure::PathTooLong:
    case DecodeFailure::PluginFolderTooLong:
      return Message::PathTooLong;
    case DecodeFailure::HostCannotStart:
      return Message::HostCannotStart;
    case DecodeFailure::None:
    case DecodeFailure::BadArgument:
    case DecodeFailure::NotSupported:
    case DecodeFailure::OutOfMemory:
      break;
  }
  return Message::ImageNotSupported;
}

void FormatMessageText(Message message, const char* text, int number, char* out, size_t size) {
  if (size == 0) return;
  const MessageEntry& entry = EntryOf(message);
  if (!text) text = "";
  int needed = FormatWith(entry, text, number, out, size);
  if (needed < 0) {
    out[0] = '\0';
    return;
  }
  if (static_cast<size_t>(needed) < size) return;

  // Too long: shorten the argument by the overflow, on a character boundary.
  size_t textLength = std::strlen(text);
  size_t overflow = static_cast<size_t>(needed) - (size - 1);
  size_t keep = overflow < textLength ? WholeCharacterPrefix(text, textLength - overflow) : 0;
  std::string shortened(text, keep);
  needed = FormatWith(entry, shortened.c_str(), number, out, size);
  if (needed >= 0 && static_cast<size_t>(needed) < size) return;

  // Not even the message's own words fit: end it on a character boundary.
  out[WholeCharacterPrefix(out, size - 1)] = '\0';
}

void ShowMessage(Message message, const char* text, int number) {
  char body[1024];
  FormatMessageText(message, text, number, body, sizeof body);
  const char* caption = message == Message::Usage ? kUsageCaption : kCaption;
  RunDialog dialog;
  MessageBoxA(dialog.Owner(), body, caption, EntryOf(message).type);
}

std::string FailureSummaryText(int written, int notWritten,
                               const std::vector<std::string>& shownFailures, int moreFailures,
                               const char* reportPath, bool reportWritten) {
  char line[1024];
  std::snprintf(line, sizeof line,
                "%d 個のファイルを書き出しました。\n%d 個のファイルは書き出せませんでした。\n",
                written, notWritten);
  std::string text = line;
  for (const std::string& failure : shownFailures) text += "\n" + failure;
  if (moreFailures > 0) {
    std::snprintf(line, sizeof line, "\n（ほか %d 件）", moreFailures);
    text += line;
  }
  text += reportWritten ? "\n\n失敗の一覧を書き出しました：\n" : "\n\n失敗の一覧を書き出せませんでした：\n";
  text += reportPath;
  return text;
}

void ShowFailureSummary(const std::string& text) {
  RunDialog dialog;
  MessageBoxA(dialog.Owner(), text.c_str(), kCaption, MB_OK);
}
