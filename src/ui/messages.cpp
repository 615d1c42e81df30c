#include "ui/messages.h"

#include <windows.h>

#include <string>

#include "ui/dialog_owner.h"
#include "ui/line_fit.h"

namespace {

const wchar_t kCaption[] = L"ぺるもら ";
const wchar_t kUsageCaption[] = L"Usage: ぺるもら";

// What a message's format takes: %s for Text, %02d then %s for SectionAndText, %d for
// Number.
enum class Argument { None, Text, SectionAndText, Number };

struct MessageEntry {
  Message message;
  const wchar_t* format;
  Argument argument;
  UINT type;
};

const MessageEntry kMessages[] = {
    {Message::Usage, L"ぺるもグラフィックコンバータ\n使用法：pelmora.exe <ConfigFile>", Argument::None,
     MB_ICONINFORMATION},
    {Message::NotAJobFile, L"%s はぺるもらの設定ファイルではありません。", Argument::Text,
     MB_ICONINFORMATION},
    {Message::JobCannotOpen, L"%s:\n設定ファイルを開けません。", Argument::Text, MB_OK},
    {Message::JobInvalid, L"%s:\n設定ファイルが不正です。文法を確認して下さい。", Argument::Text, MB_OK},
    {Message::SectionInvalid, L"設定ファイルが不正です。文法を確認して下さい。", Argument::None,
     MB_ICONINFORMATION},
    {Message::RegistryCannotOpen, L"指定されたレジストリを開けません。設定ファイルを確認して下さい。",
     Argument::None, MB_ICONINFORMATION},
    {Message::RegistryCannotRead, L"指定されたレジストリを読めません。設定ファイルを確認して下さい。",
     Argument::None, MB_ICONINFORMATION},
    {Message::RegistryWrongType,
     L"指定されたレジストリの種類が違います。設定ファイルを確認して下さい。", Argument::None,
     MB_ICONINFORMATION},
    {Message::ThreadsInvalid, L"[global]: Threads=%s\nスレッド数の値が不正です。既定の数で変換します。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::QualityInvalid, L"Section%02d: Quality=%s\n画質の値が不正です。90 で変換します。",
     Argument::SectionAndText, MB_ICONINFORMATION},
    {Message::TargetNotSupported,
     L"Section%02d: ConvertTo=%s\n変換先の形式に対応していません。このセクションのファイルは変換しません。",
     Argument::SectionAndText, MB_ICONINFORMATION},
    {Message::PathTooLong, L"%s:\nパスが長すぎます。", Argument::Text, MB_OK},
    {Message::ImageCannotOpen, L"%s:\n画像ファイルを開けません。", Argument::Text, MB_OK},
    {Message::ImageNotSupported, L"%s: この画像ファイルに対応していません。\n入力プラグインを確かめてください。",
     Argument::Text, MB_OK},
    {Message::ImageDamaged, L"%s:\n画像ファイルが壊れているか、途中で切れています。", Argument::Text, MB_OK},
    {Message::PluginCrashed, L"%s:\nプラグインが異常終了しました。このプラグインは以後使いません。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::HostCannotStart,
     L"%s:\nプラグインを動かす補助プログラムを起動できません。ぺるもらと同じフォルダにあるか確認して下さい。",
     Argument::Text, MB_OK},
    {Message::WriteCreate, L"%s:\nファイルの作成に失敗しました。", Argument::Text, MB_OK},
    {Message::WriteFileHeader, L"%s:\nファイルへの書き込みに失敗しました。\n(BITMAPFILEHEADER)",
     Argument::Text, MB_OK},
    {Message::WriteHeaderBlock, L"%s:\nファイルへの書き込みに失敗しました。\n(BITMAPINFOHEADER)",
     Argument::Text, MB_OK},
    {Message::WritePixelBlock, L"%s:\nファイルへの書き込みに失敗しました。\n(phImage)", Argument::Text,
     MB_OK},
    {Message::WritePng, L"%s:\nファイルへの書き込みに失敗しました。\n(PNG)", Argument::Text, MB_OK},
    {Message::WriteJpeg, L"%s:\nファイルへの書き込みに失敗しました。\n(JPEG)", Argument::Text, MB_OK},
    {Message::WriteClose, L"%s:\nファイルのクローズに失敗しました。", Argument::Text, MB_OK},
    {Message::OnErrorInvalid, L"[global]: OnError=%s\n値が不正です。Stop として処理します。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::Cancelled, L"変換を中止しました。\n%d 個のファイルを書き出しました。", Argument::Number,
     MB_OK},
    {Message::Finished, L"全ての処理が終了しました！", Argument::None, MB_OK},
    {Message::OutOfMemory, L"%s:\nメモリが足りないため変換できません。", Argument::Text, MB_OK},
    {Message::PluginFolderMissing, L"%s:\nプラグインのフォルダが見つかりません。", Argument::Text, MB_OK},
    {Message::PluginFolderEmpty, L"%s:\nプラグインのフォルダにプラグインがありません。", Argument::Text,
     MB_OK},
    {Message::OptionInvalid, L"%s\nオプションの値が不正です。", Argument::Text, MB_OK},
    {Message::PatternNoMatch, L"%s:\n該当するファイルがありません。", Argument::Text, MB_OK},
    {Message::SendToInstalled, L"%s:\n「送る」メニューに PNG・BMP・JPEG に変換するショートカットを作りました。",
     Argument::Text, MB_ICONINFORMATION},
    {Message::SendToRemoved, L"%s:\n「送る」メニューからぺるもらのショートカットを削除しました。", Argument::Text,
     MB_ICONINFORMATION},
    {Message::SendToCannotWrite, L"%s:\n「送る」メニューのショートカットを作れません。", Argument::Text, MB_OK},
    {Message::SendToCannotRemove, L"%s:\n「送る」メニューのショートカットを削除できません。", Argument::Text, MB_OK},
    {Message::SendToFolderUnknown, L"「送る」メニューのフォルダが見つかりません。", Argument::None, MB_OK},
    {Message::FolderCannotList, L"%s:\nフォルダの中を読めません。", Argument::Text, MB_OK},
    {Message::OutputRenamed, L"%s", Argument::Text, MB_OK},
    {Message::LeftOut, L"%s:\n対応していない形式のため除きました。", Argument::Text, MB_OK},
    {Message::Replaced, L"%s:\n同じ名前のファイルを置き換えました。", Argument::Text, MB_OK},
    {Message::KeptExisting, L"%s:\n既にあるため書き出しませんでした。", Argument::Text, MB_OK},
    {Message::GlobalValueInvalid, L"[global]: %s\n値が不正です。既定の値で変換します。", Argument::Text,
     MB_ICONINFORMATION},
    {Message::SectionValueInvalid, L"Section%02d: %s\n値が不正です。[global] の値か既定の値で変換します。",
     Argument::SectionAndText, MB_ICONINFORMATION},
    {Message::PluginUnusable, L"%s", Argument::Text, MB_ICONINFORMATION},
    {Message::NeedsUnusablePlugin, L"%s", Argument::Text, MB_OK},
};

const MessageEntry& EntryOf(Message message) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.message == message) return entry;
  }
  return kMessages[0];  // every Message has an entry; this is not reached
}

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// What a UTF-16 unit counts toward the limit: its bytes in a double-byte code page, one for
// ASCII and half-width katakana, two for any other unit (so four for a surrogate pair).
size_t Weight(wchar_t unit) { return unit < 0x80 || (unit >= 0xFF61 && unit <= 0xFF9F) ? 1 : 2; }

size_t WeightOf(const std::wstring& text) {
  size_t weight = 0;
  for (wchar_t unit : text) weight += Weight(unit);
  return weight;
}

// The length in units of the longest start of `text` that weighs at most `limit` and does
// not end between the two halves of a surrogate pair.
size_t WholeCharacterPrefix(const std::wstring& text, size_t limit) {
  size_t length = 0;
  size_t weight = 0;
  while (length < text.size() && weight + Weight(text[length]) <= limit) weight += Weight(text[length++]);
  if (length < text.size() && length > 0 && IsHighSurrogate(text[length - 1])) --length;
  return length;
}

// "7" for %d, "07" for %02d.
std::wstring NumberText(int number, size_t minimumDigits) {
  std::wstring digits = std::to_wstring(number);
  if (number >= 0 && digits.size() < minimumDigits) digits.insert(0, minimumDigits - digits.size(), L'0');
  return digits;
}

// The entry's format with its argument put in. The text put in is never read as a
// format, so a "%" in it stays as it is.
std::wstring Fill(const MessageEntry& entry, const std::wstring& text, int number) {
  static const wchar_t kText[] = L"%s";
  static const wchar_t kSection[] = L"%02d";
  static const wchar_t kNumber[] = L"%d";
  const bool takesText = entry.argument == Argument::Text || entry.argument == Argument::SectionAndText;
  const std::wstring format = entry.format;
  std::wstring out;
  for (size_t i = 0; i < format.size();) {
    if (takesText && format.compare(i, 2, kText) == 0) {
      out += text;
      i += 2;
    } else if (entry.argument == Argument::SectionAndText && format.compare(i, 4, kSection) == 0) {
      out += NumberText(number, 2);
      i += 4;
    } else if (entry.argument == Argument::Number && format.compare(i, 2, kNumber) == 0) {
      out += NumberText(number, 0);
      i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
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
    case WriteStage::OutOfMemory:
      return Message::OutOfMemory;
    case WriteStage::Encode:
    case WriteStage::Cancelled:  // the run stops instead: never shown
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
    case DecodeFailure::OutOfMemory:
      return Message::OutOfMemory;
    case DecodeFailure::Damaged:
      return Message::ImageDamaged;
    case DecodeFailure::None:
    case DecodeFailure::BadArgument:
    case DecodeFailure::NotSupported:
      break;
  }
  return Message::ImageNotSupported;
}

void FormatMessageText(Message message, const std::wstring& text, int number, std::wstring* out,
                       size_t limit) {
  const MessageEntry& entry = EntryOf(message);
  *out = Fill(entry, text, number);
  const size_t weight = WeightOf(*out);
  if (weight <= limit) return;

  // Too long: shorten the argument by the overflow, on a character boundary.
  const size_t overflow = weight - limit;
  const size_t textWeight = WeightOf(text);
  const size_t keep = overflow < textWeight ? WholeCharacterPrefix(text, textWeight - overflow) : 0;
  *out = Fill(entry, text.substr(0, keep), number);
  if (WeightOf(*out) <= limit) return;

  // Not even the message's own words fit: end it on a character boundary.
  out->resize(WholeCharacterPrefix(*out, limit));
}

void ShowMessage(Message message, const std::wstring& text, int number) {
  std::wstring body;
  FormatMessageText(message, text, number, &body);
  const wchar_t* caption = message == Message::Usage ? kUsageCaption : kCaption;
  RunDialog dialog;
  MessageBoxW(dialog.Owner(), body.c_str(), caption, EntryOf(message).type);
}

std::wstring FailureSummaryText(int written, int notWritten,
                                const std::vector<std::wstring>& shownFailures, int moreFailures,
                                const std::wstring& reportPath, bool reportWritten) {
  std::wstring text = std::to_wstring(written) + L" 個のファイルを書き出しました。\n" +
                      std::to_wstring(notWritten) + L" 個のファイルは書き出せませんでした。\n";
  for (const std::wstring& failure : shownFailures) text += L"\n" + failure;
  if (moreFailures > 0) text += L"\n（ほか " + std::to_wstring(moreFailures) + L" 件）";
  text += reportWritten ? L"\n\n失敗の一覧を書き出しました：\n" : L"\n\n失敗の一覧を書き出せませんでした：\n";
  text += reportPath;
  return text;
}

std::wstring RenamedNoticeText(const std::wstring& inputPath, const std::wstring& writtenName) {
  return inputPath + L":\n同じ名前のファイルがあるため " + writtenName + L" として書き出しました。";
}

std::wstring PluginUnusableText(const std::wstring& pluginName, PluginKind kind, const PluginCheck& check) {
  switch (check.fault) {
    case PluginFault::MissingFile:
      return pluginName + L": 必要なファイル " + check.missingFile + L" が見つからないため使えません。";
    case PluginFault::OtherWidth:
      return pluginName + (kind == PluginKind::Bits64 ? L": 64 ビット用のプラグインではないため使えません。"
                                                      : L": 32 ビット用のプラグインではないため使えません。");
    case PluginFault::NotADll:
    case PluginFault::None:
      break;
  }
  return pluginName + L": プラグインとして読み込めるファイルではないため使えません。";
}

std::wstring UnusablePluginPictureText(const std::wstring& inputPath, const std::wstring& pluginNotice) {
  return inputPath + L":\n" + pluginNotice;
}

std::wstring PictureSummaryText(int written, int notWritten, int leftOut, const std::vector<std::wstring>& shownLines,
                                int moreLines, const std::wstring& reportPath, bool reportWritten) {
  PictureCounts counts;
  counts.written = written;
  counts.notWritten = notWritten;
  counts.leftOut = leftOut;
  return PictureSummaryText(counts, shownLines, moreLines, reportPath, reportWritten);
}

std::wstring PictureSummaryText(const PictureCounts& counts, const std::vector<std::wstring>& shownLines,
                                int moreLines, const std::wstring& reportPath, bool reportWritten) {
  const int notWritten = counts.notWritten;
  std::wstring text;
  if (notWritten == 0) text = L"全ての処理が終了しました！\n";
  text += std::to_wstring(counts.written) + L" 個のファイルを書き出しました。";
  if (counts.replaced > 0) text += L"\n" + std::to_wstring(counts.replaced) + L" 個のファイルを置き換えました。";
  if (counts.skippedExisting > 0) {
    text += L"\n" + std::to_wstring(counts.skippedExisting) + L" 個は既にあるため書き出しませんでした。";
  }
  if (notWritten > 0) text += L"\n" + std::to_wstring(notWritten) + L" 個のファイルは書き出せませんでした。";
  if (counts.leftOut > 0) text += L"\n対応していない形式のため " + std::to_wstring(counts.leftOut) + L" 個を除きました。";
  if (!shownLines.empty()) text += L"\n";
  for (const std::wstring& line : shownLines) text += L"\n" + line;
  if (moreLines > 0) text += L"\n（ほか " + std::to_wstring(moreLines) + L" 件）";
  if (reportPath.empty()) return text;
  if (notWritten > 0) {
    text += reportWritten ? L"\n\n失敗の一覧を書き出しました：\n" : L"\n\n失敗の一覧を書き出せませんでした：\n";
  } else {
    text += reportWritten ? L"\n\n一覧を書き出しました：\n" : L"\n\n一覧を書き出せませんでした：\n";
  }
  return text + reportPath;
}

void ShowFailureSummary(const std::wstring& text) {
  RunDialog dialog;
  MessageBoxTextWidth widthOf;
  std::wstring fitted = FitLinesToWidth(text, MessageBoxLineLimit(dialog.Owner()),
                                        [&widthOf](const std::wstring& line) { return widthOf(line); });
  MessageBoxW(dialog.Owner(), fitted.c_str(), kCaption, MB_OK);
}
