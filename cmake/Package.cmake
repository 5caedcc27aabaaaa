# What the release package holds, for scripts/package: the version, the binaries,
# and the licence of every third-party library that one of them links. The licences
# are found by walking the binaries' link libraries, so a library added to the build
# brings its licence into the package, or, without one, fails the package.

# Registers a third-party library's licence: the library's name for a reader, the
# licence's short name and the file of its text from the library's source package.
# The toolchain's runtime and the data files converted into a binary are found from its
# link map and the build graph instead (scripts/notices.py, packaging/notices.tsv).
function(third_party_licence target name licence file)
  set_target_properties(${target} PROPERTIES
    THIRD_PARTY_NAME "${name}" THIRD_PARTY_LICENCE "${licence}" THIRD_PARTY_LICENCE_FILE "${file}")
endfunction()

# A target's property as a list: empty when unset, and for the properties an
# interface library cannot have.
function(property_list target property out)
  get_target_property(type ${target} TYPE)
  set(value)
  if(NOT type STREQUAL "INTERFACE_LIBRARY" OR property MATCHES "^INTERFACE_")
    get_target_property(value ${target} ${property})
    if(NOT value)
      set(value)
    endif()
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The targets that `target` links, directly or through others, into `out`.
function(linked_targets target out)
  set(seen ${${out}})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    property_list(${current} LINK_LIBRARIES direct)
    property_list(${current} INTERFACE_LINK_LIBRARIES usage)
    foreach(link IN LISTS direct usage)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A target built from the fetched sources (or, header-only, using them).
function(is_third_party target out)
  set(${out} FALSE PARENT_SCOPE)
  property_list(${target} SOURCES sources)
  property_list(${target} INTERFACE_INCLUDE_DIRECTORIES includes)
  foreach(place IN LISTS sources includes)
    string(FIND "${place}" "${THIRD_PARTY_DIR}/" at)
    if(at EQUAL 0)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Writes build/package/contents.txt: one "version", "trees", "binary", "map", "licence" or
# "sdk" line each, tab-separated; a third-party library without a registered licence is
# a "missing" line. Each binary's link writes its map beside it (the map changes no byte
# of the binary), from which the package finds what else the link took.
function(write_package_contents)
  set(lines "version\t${PROJECT_VERSION}\ntrees\t${CMAKE_SOURCE_DIR}\t${CMAKE_BINARY_DIR}\n")
  set(all)
  foreach(binary IN LISTS ARGN)
    set(map ${CMAKE_BINARY_DIR}/package/${binary}.map)
    target_link_options(${binary} PRIVATE -Wl,-Map,${map})
    string(APPEND lines "binary\t$<TARGET_FILE:${binary}>\nmap\t$<TARGET_FILE:${binary}>\t${map}\n")
    linked_targets(${binary} all)
  endforeach()
  list(SORT all)
  foreach(library IN LISTS all)
    get_target_property(licence_file ${library} THIRD_PARTY_LICENCE_FILE)
    if(licence_file)
      get_target_property(name ${library} THIRD_PARTY_NAME)
      get_target_property(licence ${library} THIRD_PARTY_LICENCE)
      string(APPEND lines "licence\t${name}\t${licence}\t${licence_file}\t$<TARGET_FILE_NAME:${library}>\n")
    else()
      is_third_party(${library} third_party)
      if(third_party)
        string(APPEND lines "missing\t${library}\n")
      endif()
    endif()
  endforeach()
  # The plug-in kit's files (sdk/CMakeLists.txt): "sdk", the place in the kit, the file.
  get_property(sdk_files GLOBAL PROPERTY PACKAGE_SDK_FILES)
  foreach(entry IN LISTS sdk_files)
    string(REPLACE "|" "\t" entry "${entry}")
    string(APPEND lines "sdk\t${entry}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/contents.txt CONTENT "${lines}")
  # What scripts/package builds (the kit's import library too).
  add_custom_target(package_binaries)
  add_dependencies(package_binaries ${ARGN} sdk_implib)
endfunction()
