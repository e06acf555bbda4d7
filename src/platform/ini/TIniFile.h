#pragma once
// A private-profile INI store: text file of [section] and key=value lines.
#include <string>
#include <vector>

class TIniFile {
 public:
  // Reads or creates nothing yet.
  explicit TIniFile(std::string fileName);

  // The key's value, or Default when the file, section or key is missing, or the file
  // cannot be read. A UTF-8 byte-order mark at the start is no part of the first line.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // Replaces the key's value in place, or adds the key at the end of its section, the
  // section at the end of the file, the file itself; no other byte changes. A link is
  // followed: the file it names is replaced, and keeps its owner, group and mode. On disk
  // when it returns. False, with the file left as it was, when the file exists but cannot be
  // read whole, is read-only, or cannot be written (WriteFailure() says why).
  bool WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  const std::string& WriteFailure() const { return writeFailure_; }

  // Section names in file order, and the key names of one section in its order.
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& Section) const;

  // False, with the reason, when the file exists but cannot be read whole: a file that is
  // missing reads as empty, one that cannot be read only looks so.
  bool Readable(std::string* why) const;

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  std::string writeFailure_;
};
