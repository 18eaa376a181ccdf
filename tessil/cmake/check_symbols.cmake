# cmake -DARCHIVE=<libtessil.a> -DNM=<nm> -P check_symbols.cmake
# Fails when the archive defines a global symbol outside namespace tessil. Weak definitions of
# standard-library template instantiations are allowed: they are shared by every object of the
# process and cannot clash with a C library.
execute_process(COMMAND "${NM}" -g --defined-only -C "${ARCHIVE}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  math(EXPR count "${count} + 1")
  if(name MATCHES "^((vtable|typeinfo|typeinfo name|guard variable|VTT|TLS init function|TLS wrapper function) for )?tessil::")
    continue()
  endif()
  # A function template's instantiation is shown with its return type first ("int tessil::f<...>(...)").
  if(name MATCHES "^[a-z][a-z ]* tessil::")
    continue()
  endif()
  # ASan's per-global markers name the (mangled) global they belong to.
  if(name MATCHES "^__odr_asan[._]+(gen_)?_ZN6tessil")
    continue()
  endif()
  # The shared reference to the C++ runtime's exception personality routine.
  if(type STREQUAL "V" AND name STREQUAL "DW.ref.__gxx_personality_v0")
    continue()
  endif()
  if(type MATCHES "^[WVu]$" AND name MATCHES "^((vtable|typeinfo|typeinfo name|guard variable) for )?(std|__gnu_cxx)::")
    continue()
  endif()
  string(APPEND bad "  ${type} ${name}\n")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no global symbols found in ${ARCHIVE}")
endif()
if(bad)
  message(FATAL_ERROR "global symbols outside namespace tessil in ${ARCHIVE}:\n${bad}")
endif()
message(STATUS "${count} global symbols, all in namespace tessil")
