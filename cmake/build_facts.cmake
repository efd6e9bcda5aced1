# Writes the build's facts where the rest of the build and the scripts read them: the product
# header and the feed addresses for the C++ code, and two one-line files for the scripts.
# Included once from the top CMakeLists.txt, after the facts are set.

# A feed address ends up inside a C++ string literal and in a request line, so only a plain
# printable URL is taken; a quote, a backslash or a control character stops the configure.
function(veltano_check_address name scheme)
  set(value "${${name}}")
  if(NOT value MATCHES "^${scheme}[!-~]+$" OR value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name} must be a ${scheme} address of printable characters without "
                        "quotes or backslashes (is \"${value}\")")
  endif()
endfunction()
veltano_check_address(VELTANO_HEBCAL_URL "https://")
veltano_check_address(VELTANO_VACATION_URL "https://")
veltano_check_address(VELTANO_CONTACT_URL "[a-z]+:")

if(NOT VELTANO_PRODUCT_NAME MATCHES "^[A-Za-z][A-Za-z0-9 ]*$")
  message(FATAL_ERROR "VELTANO_PRODUCT_NAME must be letters, digits and spaces")
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/product.h.in"
               "${VELTANO_GENERATED_DIR}/app/product.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/feed_addresses.h.in"
               "${VELTANO_GENERATED_DIR}/app/holidays/feed_addresses.h" @ONLY)
# For scripts/package and the product test: no script reads the sources for these.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/version.txt" CONTENT "${PROJECT_VERSION}\n")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/product_name.txt" CONTENT "${VELTANO_PRODUCT_NAME}\n")
