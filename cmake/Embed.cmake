# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=Function -P Embed.cmake
# Writes a C++ source whose function `std::string_view embedded::NAME()` returns the bytes
# of INPUT, so a file the program serves is part of the program.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}.\n#include <string_view>\nnamespace embedded {\n"
  "std::string_view ${NAME}() {\n  static constexpr char bytes[] = {${bytes}};\n"
  "  return {bytes, sizeof bytes};\n}\n}  // namespace embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
