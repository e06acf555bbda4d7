// A pool file of any bytes, read by the shipper in batches of any size: every line end is
// one line, each line starts where the one before ended, its digest is the digest of the
// file up to its end, and the lines are what the results' own reader takes from the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "results/PoolSource.h"
#include "results/ShippedLines.h"

using namespace results;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t most = data[0] % 16 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fd = ::memfd_create("pool", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }

  std::vector<ShippedLine> lines;
  std::uint64_t end = 0, digest = kDigestStart;
  for (bool more = true; more;) {
    std::string problem;
    std::optional<LinesRead> read = ReadShippedLines(fd, end, digest, most, &problem);
    if (!read || read->lines.size() > most) std::abort();
    for (ShippedLine& line : read->lines) {
      if (line.offset != end || line.length == 0) std::abort();
      if (bytes[line.offset + line.length - 1] != '\n') std::abort();
      if (line.digest != Digest(digest, bytes.substr(end, line.length))) std::abort();
      end += line.length;
      digest = line.digest;
      lines.push_back(std::move(line));
    }
    if (read->end != end || read->digest != digest) std::abort();
    more = read->more;
  }
  if (end != bytes.rfind('\n') + 1) std::abort();  // npos + 1 is 0: no line end at all
  if (DigestOfStart(fd, end) != digest) std::abort();

  // The complete lines as the results read them from the file.
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0) std::abort();
  std::vector<std::string> counted;
  PoolSource source("/proc/self/fd/" + std::to_string(fd));
  source.Read({[&](std::string_view text) { counted.emplace_back(text); },
               [&] { counted.emplace_back("\n"); }});
  if (counted.size() != lines.size()) std::abort();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].overlong != (counted[i] == "\n")) std::abort();
    if (!lines[i].overlong && lines[i].text != counted[i]) std::abort();
  }
  ::close(fd);
  return 0;
}
