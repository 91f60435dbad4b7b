# libdeflate, the whole-buffer inflater and CRC-32 of the zip reader. Debian's
# libdeflate-dev on the host; for the MinGW-w64 cross builds, the static
# library that scripts/deps.sh builds from Debian's source package, which the
# toolchain file adds to the search roots. Both give the imported target
# Libdeflate::Libdeflate.
find_path(Libdeflate_INCLUDE_DIR libdeflate.h)
# A static archive is taken where there is one: the Windows launcher must not
# need a libdeflate.dll beside it.
if(WIN32)
  find_library(Libdeflate_LIBRARY NAMES libdeflate.a deflate)
else()
  find_library(Libdeflate_LIBRARY NAMES deflate)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdeflate REQUIRED_VARS Libdeflate_LIBRARY Libdeflate_INCLUDE_DIR)

if(Libdeflate_FOUND AND NOT TARGET Libdeflate::Libdeflate)
  add_library(Libdeflate::Libdeflate UNKNOWN IMPORTED)
  set_target_properties(Libdeflate::Libdeflate PROPERTIES
    IMPORTED_LOCATION "${Libdeflate_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libdeflate_INCLUDE_DIR}")
endif()
