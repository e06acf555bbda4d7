#include "options/AnsiText.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>

namespace {

bool FitsLatin1(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

}  // namespace

AnsiText::AnsiText(std::string bytes) : bytes_(std::move(bytes)) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  shown_ = utf8(QByteArrayView(bytes_.data(), static_cast<qsizetype>(bytes_.size())));
  if (utf8.hasError()) {
    latin1_ = true;
    shown_ = QString::fromLatin1(bytes_.data(), static_cast<qsizetype>(bytes_.size()));
  }
}

std::string AnsiText::BytesFor(const QString& text) const {
  if (text == shown_) return bytes_;
  return (latin1_ && FitsLatin1(text) ? text.toLatin1() : text.toUtf8()).toStdString();
}
