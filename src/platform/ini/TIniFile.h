#pragma once
// A private-profile INI store: text file of [section] and key=value lines.
#include <string>
#include <vector>

class TIniFile {
 public:
  // Reads or creates nothing yet.
  explicit TIniFile(std::string fileName);

  // The key's value, or Default when the file, section or key is missing.
  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // Replaces the key's value in place, or adds the key at the end of its section, the
  // section at the end of the file, the file itself; no other line changes. On disk when it
  // returns; false when it could not be written.
  bool WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);

  // Section names in file order, and the key names of one section in its order.
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& Section) const;

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};
