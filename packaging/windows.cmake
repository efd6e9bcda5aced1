# Windows resources of Veltano.exe: version information, manifest and the bell icon, which is
# drawn at build time by the program's own artwork code compiled for the build machine.

enable_language(RC)

# Name and version are the build's own (CMakeLists.txt), as in the program's app/product.h.
set(VELTANO_VERSION "${PROJECT_VERSION}")
set(VELTANO_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VELTANO_VERSION_QUAD "${VELTANO_VERSION}.0")

set(_res_dir "${CMAKE_BINARY_DIR}/resources-win")
set(VELTANO_MANIFEST_FILE "${_res_dir}/Veltano.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Veltano.manifest.in" "${VELTANO_MANIFEST_FILE}" @ONLY)

# The icon: tools/ is built for the build machine as a project of its own, and its make_icons
# writes icon.ico into the build folder. The toolchain file is not passed on, so CMake finds
# the host's compiler there.
include(ExternalProject)
set(_tool "${_res_dir}/tools/make_icons")
set(VELTANO_ICON_FILE "${_res_dir}/icon.ico")
ExternalProject_Add(veltano_host_tools
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/tools"
  BINARY_DIR "${_res_dir}/tools"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release "-DVELTANO_GENERATED_DIR=${VELTANO_GENERATED_DIR}"
  INSTALL_COMMAND ""
  # The tool's own build decides what is out of date; it is cheap when nothing is.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${_tool}")
add_custom_command(
  OUTPUT "${VELTANO_ICON_FILE}"
  COMMAND "${_tool}" "${_res_dir}"
  DEPENDS "${_tool}" veltano_host_tools
  COMMENT "Drawing the bell icon for the executable's resources"
  VERBATIM)
add_custom_target(veltano_icon DEPENDS "${VELTANO_ICON_FILE}")

# The service's description in Hebrew and Arabic, from the installer's catalogues, as a string
# resource: the MSI names it ("@<exe>,-101"), since wixl keeps no letters other than ASCII.
set(VELTANO_SERVICE_DESCRIPTION "")
foreach(_code he ar)
  set(_file "${CMAKE_SOURCE_DIR}/texts/${_code}/installer.json")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_file}")
  file(READ "${_file}" _json)
  string(JSON _text GET "${_json}" "installer.service_description")
  if(VELTANO_SERVICE_DESCRIPTION STREQUAL "")
    set(VELTANO_SERVICE_DESCRIPTION "${_text}")
  else()
    string(APPEND VELTANO_SERVICE_DESCRIPTION " / ${_text}")
  endif()
endforeach()
# A resource script's string doubles its quotes.
string(REPLACE "\"" "\"\"" VELTANO_SERVICE_DESCRIPTION "${VELTANO_SERVICE_DESCRIPTION}")
set(_rc "${_res_dir}/Veltano.rc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/Veltano.rc.in" "${_rc}" @ONLY)
set_source_files_properties("${_rc}" PROPERTIES
  OBJECT_DEPENDS "${VELTANO_ICON_FILE};${VELTANO_MANIFEST_FILE}")

# A library of its own keeps the program's compile options and definitions away from windres,
# which takes neither the compiler's warning flags nor every -D the program needs.
add_library(veltano_resources OBJECT "${_rc}")
add_dependencies(veltano_resources veltano_icon)
target_link_libraries(Veltano PRIVATE veltano_resources)

# The MSI package's description, with the build's name and version; scripts/package builds it.
set(VELTANO_PRODUCT_NAME "${VELTANO_PRODUCT_NAME}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/veltano.wxs.in" "${CMAKE_BINARY_DIR}/packaging/veltano.wxs"
  @ONLY)

# The installer's words from the catalogues (texts/*/installer.json), in the form makensis takes;
# scripts/package passes this file to installer.nsi.
include("${CMAKE_SOURCE_DIR}/cmake/installer_texts.cmake")
installer_texts("${CMAKE_SOURCE_DIR}/texts" "${CMAKE_BINARY_DIR}/packaging/installer_texts.nsh")
