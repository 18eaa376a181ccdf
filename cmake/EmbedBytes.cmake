# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<ns::name> -P EmbedBytes.cmake
# Writes a C++ source that defines `const unsigned char name[]` and `const std::size_t name_size`
# inside the namespaces of SYMBOL, holding the bytes of INPUT.

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")

string(REPLACE "::" ";" parts "${SYMBOL}")
list(POP_BACK parts name)
list(JOIN parts "::" ns)

set(text "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace ${ns} {\n")
string(APPEND text "extern const unsigned char ${name}[];\nextern const std::size_t ${name}_size;\n")
string(APPEND text "const unsigned char ${name}[] = {\n${bytes}\n};\n")
string(APPEND text "const std::size_t ${name}_size = ${size};\n}  // namespace ${ns}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
