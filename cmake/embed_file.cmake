# Writes a C++ source that holds the bytes of INPUT as a constant array behind FUNCTION, which
# returns std::span<const uint8_t>. Run with cmake -P, so it works while the build runs.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
file(WRITE "${OUTPUT}"
     "// Generated from ${INPUT_NAME} when the program is built; do not edit.\n"
     "#include <cstdint>\n#include <span>\n\n"
     "namespace {\nconstexpr uint8_t kBytes[${byte_count}] = {\n  ${bytes}\n};\n}  // namespace\n\n"
     "std::span<const uint8_t> ${FUNCTION}() { return kBytes; }\n")
