# Every third-party library comes from a Debian package (scripts/install-deps.sh) and is
# exposed here as one imported target, so components name `deps::x` and nothing else.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(Boost 1.81.0 REQUIRED CONFIG COMPONENTS headers)
add_library(deps::boost INTERFACE IMPORTED)
target_link_libraries(deps::boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(deps::boost INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC)

find_package(fmt REQUIRED CONFIG)
add_library(deps::fmt INTERFACE IMPORTED)
target_link_libraries(deps::fmt INTERFACE fmt::fmt)

find_package(spdlog REQUIRED CONFIG)
add_library(deps::spdlog INTERFACE IMPORTED)
target_link_libraries(deps::spdlog INTERFACE spdlog::spdlog)

find_package(nlohmann_json REQUIRED CONFIG)
add_library(deps::json INTERFACE IMPORTED)
target_link_libraries(deps::json INTERFACE nlohmann_json::nlohmann_json)

find_package(Protobuf REQUIRED)
add_library(deps::protobuf INTERFACE IMPORTED)
target_link_libraries(deps::protobuf INTERFACE protobuf::libprotobuf)
if(KIV_SANITIZE MATCHES "thread")
  # The system libprotobuf is not built with ThreadSanitizer: see the header.
  target_compile_options(deps::protobuf INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/protobuf_tsan_layout.hpp>")
endif()

find_package(date REQUIRED CONFIG)
add_library(deps::date INTERFACE IMPORTED)
target_link_libraries(deps::date INTERFACE date::date)

find_package(CLI11 QUIET CONFIG)
add_library(deps::cli11 INTERFACE IMPORTED)
if(TARGET CLI11::CLI11)
  target_link_libraries(deps::cli11 INTERFACE CLI11::CLI11)
endif()

find_package(OpenSSL REQUIRED)
add_library(deps::openssl INTERFACE IMPORTED)
target_link_libraries(deps::openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

find_package(zstd QUIET CONFIG)

# Libraries that ship pkg-config files.
function(kiv_pkg_dep name)
  pkg_check_modules(_kiv_${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(deps::${name} INTERFACE IMPORTED)
  target_link_libraries(deps::${name} INTERFACE PkgConfig::_kiv_${name})
endfunction()

kiv_pkg_dep(sqlite sqlite3)
kiv_pkg_dep(curl libcurl)
kiv_pkg_dep(nghttp2 libnghttp2)
kiv_pkg_dep(re2 re2)
kiv_pkg_dep(archive libarchive)
kiv_pkg_dep(zstd libzstd)
kiv_pkg_dep(zlib zlib)
kiv_pkg_dep(uuid uuid)
kiv_pkg_dep(glib glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
kiv_pkg_dep(gtk gtk+-3.0)
kiv_pkg_dep(webkit webkit2gtk-4.1 javascriptcoregtk-4.1)
kiv_pkg_dep(soup libsoup-3.0)
kiv_pkg_dep(cairo cairo)
kiv_pkg_dep(pixbuf gdk-pixbuf-2.0)
kiv_pkg_dep(xcb xcb)

if(KIV_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
endif()
if(KIV_BUILD_BENCH)
  find_package(benchmark REQUIRED CONFIG)
  # The JSON reader's benchmark anchor.
  find_package(simdjson REQUIRED CONFIG)
endif()
