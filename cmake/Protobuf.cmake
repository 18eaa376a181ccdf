# kiv_protobuf_generate(<target>
#   PROTO_DIR <dir>            folder of the .proto files (the import root)
#   PROTOS <file>...           the schema files, in the order the descriptor set lists them
#   OUT_SUBDIR <name>          generated code goes to ${CMAKE_BINARY_DIR}/gen/<name>
#   DESCRIPTOR_SYMBOL <name>   C++ name of the embedded FileDescriptorSet (namespace-qualified)
#   [FIXUP_SCRIPT <file>])     a cmake -P script run on the generated code (-DOUT_DIR=<folder>)
#
# Runs protoc at build time: C++ message code for every file, and one serialized
# FileDescriptorSet (imports and source information included, files in the given order) that is
# compiled into the target as a byte array `<symbol>` with a `<symbol>_size` companion.
# Generated sources are compiled without warnings: they are protoc's, not ours.

find_program(KIV_PROTOC protoc REQUIRED)
set(_KIV_PROTOBUF_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(kiv_protobuf_generate target)
  cmake_parse_arguments(ARG "" "PROTO_DIR;OUT_SUBDIR;DESCRIPTOR_SYMBOL;FIXUP_SCRIPT" "PROTOS" ${ARGN})
  set(out_dir "${CMAKE_BINARY_DIR}/gen/${ARG_OUT_SUBDIR}")
  file(MAKE_DIRECTORY "${out_dir}")

  set(proto_paths "")
  set(generated "")
  foreach(proto IN LISTS ARG_PROTOS)
    list(APPEND proto_paths "${ARG_PROTO_DIR}/${proto}")
    get_filename_component(stem "${proto}" NAME_WE)
    list(APPEND generated "${out_dir}/${stem}.pb.cc" "${out_dir}/${stem}.pb.h")
  endforeach()

  set(set_file "${out_dir}/descriptor_set.bin")
  set(embed_cpp "${out_dir}/descriptor_set.cpp")

  set(fixup "")
  set(fixup_dep "")
  if(ARG_FIXUP_SCRIPT)
    set(fixup COMMAND "${CMAKE_COMMAND}" "-DOUT_DIR=${out_dir}" -P "${ARG_FIXUP_SCRIPT}")
    set(fixup_dep "${ARG_FIXUP_SCRIPT}")
  endif()

  add_custom_command(
    OUTPUT ${generated} "${set_file}"
    COMMAND "${KIV_PROTOC}" "--proto_path=${ARG_PROTO_DIR}" "--cpp_out=${out_dir}"
            "--descriptor_set_out=${set_file}" --include_imports --include_source_info
            ${ARG_PROTOS}
    ${fixup}
    DEPENDS ${proto_paths} ${fixup_dep}
    WORKING_DIRECTORY "${ARG_PROTO_DIR}"
    COMMENT "protoc: ${ARG_PROTOS}"
    VERBATIM)

  add_custom_command(
    OUTPUT "${embed_cpp}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${set_file}" "-DOUTPUT=${embed_cpp}"
            "-DSYMBOL=${ARG_DESCRIPTOR_SYMBOL}" -P "${_KIV_PROTOBUF_CMAKE_DIR}/EmbedBytes.cmake"
    DEPENDS "${set_file}" "${_KIV_PROTOBUF_CMAKE_DIR}/EmbedBytes.cmake"
    COMMENT "embedding ${ARG_OUT_SUBDIR} descriptor set"
    VERBATIM)

  set(generated_cc ${generated})
  list(FILTER generated_cc INCLUDE REGEX "\\.cc$")
  set_source_files_properties(${generated_cc} PROPERTIES COMPILE_OPTIONS "-w")
  target_sources(${target} PRIVATE ${generated} "${embed_cpp}")
endfunction()
