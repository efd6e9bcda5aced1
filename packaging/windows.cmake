# Windows resources of Veltano.exe: version information, manifest and the bell icon, which is
# drawn at build time by the program's own artwork code compiled for the build machine.

enable_language(RC)

# Name and version come from the program's own constants, so the resource cannot drift.
file(READ "${CMAKE_SOURCE_DIR}/app/app.h" _app_h)
if(NOT _app_h MATCHES "APP_NAME = \"([^\"]+)\"")
  message(FATAL_ERROR "app/app.h: APP_NAME not found")
endif()
set(VELTANO_PRODUCT_NAME "${CMAKE_MATCH_1}")
if(NOT _app_h MATCHES "APP_VERSION = \"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
  message(FATAL_ERROR "app/app.h: APP_VERSION not found")
endif()
set(VELTANO_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
set(VELTANO_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(VELTANO_VERSION_QUAD "${VELTANO_VERSION}.0")
if(NOT VELTANO_VERSION VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "APP_VERSION ${VELTANO_VERSION} differs from the project version "
                      "${PROJECT_VERSION}")
endif()

set(_res_dir "${CMAKE_BINARY_DIR}/resources-win")
set(VELTANO_MANIFEST_FILE "${_res_dir}/Veltano.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Veltano.manifest.in" "${VELTANO_MANIFEST_FILE}" @ONLY)

# The icon: a host build of the artwork code writes icon.ico into the build folder.
set(_icon_deps)
set(VELTANO_ICON_LINE "")
if(EXISTS "${CMAKE_SOURCE_DIR}/app/desktop/icon.cpp")
  find_program(VELTANO_HOST_CXX NAMES g++ c++ REQUIRED)
  set(_tool "${_res_dir}/make_icons")
  set(VELTANO_ICON_FILE "${_res_dir}/icon.ico")
  # The artwork and the few portable files it reaches, with their POSIX halves.
  set(_tool_sources
      "${CMAKE_SOURCE_DIR}/tools/make_icons.cpp"
      "${CMAKE_SOURCE_DIR}/app/desktop/icon.cpp"
      "${CMAKE_SOURCE_DIR}/app/desktop/stb_impl.cpp"
      "${CMAKE_SOURCE_DIR}/app/base/fileio_posix.cpp"
      "${CMAKE_SOURCE_DIR}/app/base/paths.cpp"
      "${CMAKE_SOURCE_DIR}/app/base/paths_posix.cpp"
      "${CMAKE_SOURCE_DIR}/app/base/unicode.cpp")
  file(GLOB _app_headers CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/app/*/*.h")
  add_custom_command(
    OUTPUT "${_tool}"
    COMMAND "${VELTANO_HOST_CXX}" -std=c++20 -O2 -Wall -Wextra -Wpedantic "-I${CMAKE_SOURCE_DIR}"
            ${_tool_sources}
            -pthread -o "${_tool}"
    DEPENDS ${_tool_sources} ${_app_headers}
    COMMENT "Building the icon tool for the build machine"
    VERBATIM)
  add_custom_command(
    OUTPUT "${VELTANO_ICON_FILE}"
    COMMAND "${_tool}" "${_res_dir}"
    DEPENDS "${_tool}"
    COMMENT "Drawing the bell icon for the executable's resources"
    VERBATIM)
  set(VELTANO_ICON_LINE
      "// The first icon group of an executable is the one Explorer shows for it.\n1 ICON \"${VELTANO_ICON_FILE}\"\n")
  list(APPEND _icon_deps "${VELTANO_ICON_FILE}")
else()
  message(WARNING "app/desktop/icon.cpp is missing: Veltano.exe is built without its icon")
endif()

set(_rc "${_res_dir}/Veltano.rc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Veltano.rc.in" "${_rc}" @ONLY)
set_source_files_properties("${_rc}" PROPERTIES
  OBJECT_DEPENDS "${_icon_deps};${VELTANO_MANIFEST_FILE}")

# A library of its own keeps the program's compile definitions (URLs with & in them) away from
# windres, which hands them to a shell.
add_library(veltano_resources OBJECT "${_rc}")
if(_icon_deps)
  add_custom_target(veltano_icon DEPENDS ${_icon_deps})
  add_dependencies(veltano_resources veltano_icon)
endif()
target_link_libraries(Veltano PRIVATE veltano_resources)
