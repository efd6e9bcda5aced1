# Builds texts/<code>.json into the program as C++ raw strings (app/base/catalogue_data.h), so
# that the words travel inside the executable; an edit of a catalogue re-runs the configure.
set(VELTANO_CATALOGUE_LINES "// Written by cmake/catalogues.cmake from texts/*.json.\n#pragma once\n")
foreach(code he ar)
  set(file "${CMAKE_SOURCE_DIR}/texts/${code}.json")
  file(READ "${file}" text)
  if(text MATCHES "\\)catalogue\"")
    message(FATAL_ERROR "${file} holds the raw string's closing mark")
  endif()
  string(TOUPPER "${code}" upper)
  string(APPEND VELTANO_CATALOGUE_LINES
         "inline constexpr const char* CATALOGUE_${upper} = R\"catalogue(${text})catalogue\";\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endforeach()
file(MAKE_DIRECTORY "${VELTANO_GENERATED_DIR}/app/base")
file(WRITE "${CMAKE_BINARY_DIR}/catalogue_data.h.new" "${VELTANO_CATALOGUE_LINES}")
file(COPY_FILE "${CMAKE_BINARY_DIR}/catalogue_data.h.new"
     "${VELTANO_GENERATED_DIR}/app/base/catalogue_data.h" ONLY_IF_DIFFERENT)
