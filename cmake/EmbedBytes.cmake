# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<ns::name> -P EmbedBytes.cmake
# Writes a C++ source that defines `const unsigned char name[]` and `const std::size_t name_size`
# inside the namespaces of SYMBOL, holding the bytes of INPUT.
#
# Several files go into one source with INPUT and SYMBOL as lists separated by "|" (the same
# number of each; every symbol in the same namespace).

string(REPLACE "|" ";" inputs "${INPUT}")
string(REPLACE "|" ";" symbols "${SYMBOL}")
list(LENGTH inputs count)
list(LENGTH symbols symbol_count)
if(NOT count EQUAL symbol_count)
  message(FATAL_ERROR "EmbedBytes: ${count} inputs but ${symbol_count} symbols")
endif()

list(GET symbols 0 first)
string(REPLACE "::" ";" parts "${first}")
list(POP_BACK parts unused)
list(JOIN parts "::" ns)

set(text "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace ${ns} {\n")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET inputs ${i} input)
  list(GET symbols ${i} symbol)
  string(REPLACE "::" ";" parts "${symbol}")
  list(POP_BACK parts name)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${name}[];\nextern const std::size_t ${name}_size;\n")
  string(APPEND text "const unsigned char ${name}[] = {\n${bytes}\n};\n")
  string(APPEND text "const std::size_t ${name}_size = ${size};\n")
endforeach()
string(APPEND text "}  // namespace ${ns}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
