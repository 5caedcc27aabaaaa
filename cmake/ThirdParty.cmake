# The third-party libraries, built from Debian's source packages with our
# toolchain into the build tree: ERFA (the IAU SOFA algorithms), Expat (the
# incremental XML parser) and cJSON (the Alpaca client's JSON). The packages' files
# are pinned in third_party/ with their SHA-256 (third_party/sources.lock);
# scripts/unpack-third-party checks them and unpacks them into the build tree, so a
# configure needs no network, and two machines a year apart build the same bytes.
# Each registers the licence that travels with the binaries that link it
# (cmake/Package.cmake).
set(THIRD_PARTY_DIR ${CMAKE_BINARY_DIR}/third_party)
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/unpack-third-party ${THIRD_PARTY_DIR} erfa expat cjson
  RESULT_VARIABLE third_party_status)
if(NOT third_party_status EQUAL 0)
  message(FATAL_ERROR "The pinned source packages erfa, expat and cjson could not be unpacked into ${THIRD_PARTY_DIR}")
endif()
# A changed pin configures again, and so unpacks the new files.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/third_party/sources.lock)

# ERFA: every routine but its validation programs; config.h carries the versions
# that its autoconf build would define.
set(ERFA_SOURCE ${THIRD_PARTY_DIR}/erfa/src)
file(STRINGS ${THIRD_PARTY_DIR}/erfa/configure.ac erfa_init REGEX "^AC_INIT")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)\\.([0-9]+)" ERFA_VERSION "${erfa_init}")
set(ERFA_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ERFA_VERSION_MINOR ${CMAKE_MATCH_2})
set(ERFA_VERSION_MICRO ${CMAKE_MATCH_3})
file(STRINGS ${THIRD_PARTY_DIR}/erfa/configure.ac erfa_sofa REGEX "SOFA_VERSION")
string(REGEX MATCH "\"([0-9]+)\"" erfa_sofa_quoted "${erfa_sofa}")
set(ERFA_SOFA_VERSION ${CMAKE_MATCH_1})
# Written only when the text changes, so that a configure rebuilds nothing.
string(CONCAT erfa_config
  "#define PACKAGE_VERSION \"${ERFA_VERSION}\"\n"
  "#define PACKAGE_VERSION_MAJOR ${ERFA_VERSION_MAJOR}\n"
  "#define PACKAGE_VERSION_MINOR ${ERFA_VERSION_MINOR}\n"
  "#define PACKAGE_VERSION_MICRO ${ERFA_VERSION_MICRO}\n"
  "#define SOFA_VERSION \"${ERFA_SOFA_VERSION}\"\n")
file(CONFIGURE OUTPUT ${THIRD_PARTY_DIR}/erfa-config/config.h CONTENT "${erfa_config}" @ONLY)
file(GLOB erfa_sources ${ERFA_SOURCE}/*.c)
list(FILTER erfa_sources EXCLUDE REGEX "/t_erfa_c[^/]*\\.c$")
add_library(erfa STATIC ${erfa_sources})
target_include_directories(erfa PUBLIC ${ERFA_SOURCE} PRIVATE ${THIRD_PARTY_DIR}/erfa-config)
target_compile_definitions(erfa PRIVATE HAVE_CONFIG_H)
target_compile_options(erfa PRIVATE -w)

# ERFA's own validation program, run under Wine as one of the tests.
add_executable(t_erfa_c ${ERFA_SOURCE}/t_erfa_c.c)
target_link_libraries(t_erfa_c PRIVATE erfa)
target_compile_options(t_erfa_c PRIVATE -w)
target_link_options(t_erfa_c PRIVATE -static)
set_target_properties(t_erfa_c PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${THIRD_PARTY_DIR}/bin)
third_party_licence(erfa "ERFA" "BSD-3-Clause" ${THIRD_PARTY_DIR}/erfa/LICENSE)

# Expat: the parser alone, static, without namespaces, in upstream's default
# configuration (XML_DTD, as its CMake's EXPAT_DTD=ON builds it): its security
# updates are written and tested there, and a build without XML_DTD no longer links
# (the amplification limits find their root parser outside it). A peer still cannot
# bring an entity: the INDI stream is parsed inside a root element of the client's
# own, where a document type declaration is malformed, so no entity can be declared
# and a reference to any but the five predefined ones is an error; external
# entities and parameter entities are never read (no handler, Expat's default).
set(EXPAT_SOURCE ${THIRD_PARTY_DIR}/expat/expat/lib)
# Written only when the text changes, so that a configure rebuilds nothing.
string(CONCAT expat_config
  "#define BYTEORDER 1234\n"
  "#define HAVE_STDINT_H 1\n#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n"
  "#define HAVE_MEMORY_H 1\n#define HAVE_INTTYPES_H 1\n#define STDC_HEADERS 1\n"
  "#define XML_CONTEXT_BYTES 1024\n#define XML_DTD 1\n"
  "#define PACKAGE \"expat\"\n#define PACKAGE_NAME \"expat\"\n#define PACKAGE_URL \"\"\n")
file(CONFIGURE OUTPUT ${THIRD_PARTY_DIR}/expat-config/expat_config.h CONTENT "${expat_config}" @ONLY)
add_library(expat STATIC
  ${EXPAT_SOURCE}/xmlparse.c ${EXPAT_SOURCE}/xmlrole.c ${EXPAT_SOURCE}/xmltok.c)
target_include_directories(expat PUBLIC ${EXPAT_SOURCE} PRIVATE ${THIRD_PARTY_DIR}/expat-config)
target_compile_definitions(expat PUBLIC XML_STATIC)
target_compile_options(expat PRIVATE -w)
# Its diagnostics print through msvcrt.dll rather than MinGW's own printf, which
# needs a C runtime start-up that the plug-ins do not have.
target_compile_definitions(expat PRIVATE __USE_MINGW_ANSI_STDIO=0)
third_party_licence(expat "Expat" "MIT" ${THIRD_PARTY_DIR}/expat/COPYING)

# cJSON: one C file, no exceptions, nothing global but its allocator (msvcrt's
# malloc) and the locale's decimal point, which it honours when it reads numbers.
# Nesting is bounded well below its default: an Alpaca reply is two levels deep.
set(CJSON_SOURCE ${THIRD_PARTY_DIR}/cjson)
add_library(cjson STATIC ${CJSON_SOURCE}/cJSON.c)
target_include_directories(cjson PUBLIC ${CJSON_SOURCE})
# A static library: nothing of it is exported from the plug-in.
target_compile_definitions(cjson PUBLIC CJSON_HIDE_SYMBOLS)
# msvcrt.dll's strtod and printf: MinGW's own need a C runtime start-up (atexit).
target_compile_definitions(cjson PRIVATE CJSON_NESTING_LIMIT=32 __USE_MINGW_ANSI_STDIO=0 __NO_ISOCEXT)
target_compile_options(cjson PRIVATE -w)
# Its licence as its Debian source package states it (upstream's LICENSE, MIT).
third_party_licence(cjson "cJSON" "MIT" ${CJSON_SOURCE}/LICENSE)
