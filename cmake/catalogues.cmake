# Builds the catalogues texts/<code>/*.json into the program as C++ raw strings
# (app/base/catalogue_data.h), so that the words travel inside the executable. Each language has
# the same files (one per part of the program, so that parts change apart); an edit of any of
# them re-runs the configure.
set(VELTANO_CATALOGUE_LINES "// Written by cmake/catalogues.cmake from texts/*/*.json.\n#pragma once\n")
file(GLOB VELTANO_CATALOGUE_PARTS RELATIVE "${CMAKE_SOURCE_DIR}/texts/he"
     CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/texts/he/*.json")
list(SORT VELTANO_CATALOGUE_PARTS)
foreach(code he ar)
  string(TOUPPER "${code}" upper)
  string(APPEND VELTANO_CATALOGUE_LINES "inline constexpr const char* CATALOGUE_${upper}[] = {\n")
  foreach(part ${VELTANO_CATALOGUE_PARTS})
    set(file "${CMAKE_SOURCE_DIR}/texts/${code}/${part}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "texts/he/${part} has no counterpart ${file}")
    endif()
    file(READ "${file}" text)
    if(text MATCHES "\\)catalogue\"")
      message(FATAL_ERROR "${file} holds the raw string's closing mark")
    endif()
    string(APPEND VELTANO_CATALOGUE_LINES "    R\"catalogue(${text})catalogue\",\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
  string(APPEND VELTANO_CATALOGUE_LINES "    nullptr};\n")
endforeach()
file(MAKE_DIRECTORY "${VELTANO_GENERATED_DIR}/app/base")
file(WRITE "${CMAKE_BINARY_DIR}/catalogue_data.h.new" "${VELTANO_CATALOGUE_LINES}")
file(COPY_FILE "${CMAKE_BINARY_DIR}/catalogue_data.h.new"
     "${VELTANO_GENERATED_DIR}/app/base/catalogue_data.h" ONLY_IF_DIFFERENT)
