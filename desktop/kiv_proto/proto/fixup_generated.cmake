# cmake -DOUT_DIR=<generated code folder> -P fixup_generated.cmake
#
# kiv.Result has a nested enumeration that is also named Result. The schema keeps that name (it
# is in the descriptor set and in the JSON mapping), but protoc's C++ output then declares a
# member type with the name of its class, which C++ forbids. This drops that one alias from
# kiv.pb.h and spells its uses as the enumeration's own C++ name, kiv::Result_Result; the wire
# format and the descriptors are unchanged.

set(header "${OUT_DIR}/kiv.pb.h")
file(READ "${header}" text)
string(FIND "${text}" "  typedef Result_Result Result;\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "fixup_generated: the kiv.Result alias was not found in ${header}")
endif()
string(REPLACE "  typedef Result_Result Result;\n" "" text "${text}")
string(REPLACE "  static constexpr Result " "  static constexpr Result_Result " text "${text}")
string(REPLACE "::std::is_same<T, Result>::value" "::std::is_same<T, Result_Result>::value" text "${text}")
string(REPLACE "      Result* value) {\n    return Result_Result_Parse" "      Result_Result* value) {\n    return Result_Result_Parse" text "${text}")
file(WRITE "${header}" "${text}")
