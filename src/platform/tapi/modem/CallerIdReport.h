#pragma once
// The caller-ID report a modem gives between the first and the second ring, formatted
// (AT+VCID=1) as one "TAG = value" line per item: DATE, TIME, NMBR, NAME, MESG. Some modems
// put the whole message as the exchange sent it (SDMF or MDMF, in hex) into MESG instead.
#include <optional>
#include <string>
#include <string_view>

namespace modemline {

class CallerIdReport {
 public:
  // Takes the line when it is an item of a report; false for any other line.
  bool Take(std::string_view line);
  bool Empty() const { return !number_ && !name_; }
  // Nothing more is awaited: both items that name the caller have come, or the whole
  // message did.
  bool Complete() const { return wholeMessage_ || (number_ && name_); }
  // The number; the name when the report has no number at all; "" when the caller withheld
  // the number ("P", private) or the network does not have it ("O", out of area), whatever
  // name comes with it. Printable and short, as every line's caller ID.
  std::string CallerId() const;

 private:
  // A MESG value that holds a whole caller-ID message: true when it was one.
  bool TakeMessage(std::string_view hex);

  std::optional<std::string> number_;
  std::optional<std::string> name_;
  bool wholeMessage_ = false;
};

}  // namespace modemline
