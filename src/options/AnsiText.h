#pragma once
// A settings value in an edit box. Values are 8-bit text in no declared encoding (a path may
// be Latin-1), while an edit box holds Unicode: the value is shown as UTF-8 when it is valid
// UTF-8 and byte for byte as Latin-1 otherwise, and an unchanged box gives back exactly the
// bytes it was given.
#include <QString>
#include <string>

class AnsiText {
 public:
  AnsiText() = default;
  explicit AnsiText(std::string bytes);

  const QString& Shown() const { return shown_; }
  // The bytes read while `text` is what was shown; else `text` in the value's own encoding
  // (Latin-1 as long as it fits), or UTF-8.
  std::string BytesFor(const QString& text) const;

 private:
  std::string bytes_;
  QString shown_;
  bool latin1_ = false;
};
