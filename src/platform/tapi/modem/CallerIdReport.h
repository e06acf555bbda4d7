#pragma once
// The caller-ID report a modem gives between the first and the second ring, formatted
// (AT+VCID=1) as one "TAG = value" line per item: DATE, TIME, NMBR, NAME, MESG.
#include <optional>
#include <string>
#include <string_view>

namespace modemline {

class CallerIdReport {
 public:
  // Takes the line when it is an item of a report; false for any other line.
  bool Take(std::string_view line);
  bool Empty() const { return !number_ && !name_; }
  // Both items that name the caller have come: nothing more is awaited.
  bool Complete() const { return number_ && name_; }
  // The number; the name when there is no number; "" when the caller withheld it ("P",
  // private) or it is not available ("O", out of area). Printable and short, as every
  // line's caller ID.
  std::string CallerId() const;

 private:
  std::optional<std::string> number_;
  std::optional<std::string> name_;
};

}  // namespace modemline
