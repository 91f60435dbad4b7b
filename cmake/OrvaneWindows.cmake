# Windows executables: the application manifest, the GUI subsystem, the icon
# and the version resource.
#
# orvane_windows_manifest(<target>) links the launcher's manifest into the
# executable (UTF-8 as the ANSI code page, the supported Windows versions, no
# elevation). orvane_windows_app(<target> VERSION <a.b.c.d>
# PRODUCT_NAME <name> [ICON <file.ico>] [WITHOUT_UTF8_CODE_PAGE]) links the
# manifest (without its code page entry, for tests), the version
# resource and the icon, and makes the program a GUI one: no console window
# opens when the user starts it.
#
# Both exist only in a Windows build; callers test for them with
# if(COMMAND orvane_windows_app).
if(NOT WIN32)
  return()
endif()

if(NOT CMAKE_RC_COMPILER)
  find_program(CMAKE_RC_COMPILER NAMES windres REQUIRED)
endif()

# The resource is compiled by windres into an object of its own, in the
# directory of the target that links it, so that no directory needs the RC
# language enabled.
# Compiles the resource script <rc> into the target, rebuilt when the script
# or any of the files it includes change.
function(orvane_compile_resources target rc)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} --input ${rc} --output ${object} --output-format coff
    DEPENDS ${rc} ${ARGN}
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${object})
endfunction()

# The manifest's resource script for the target, in its binary directory.
# With WITHOUT_UTF8_CODE_PAGE the manifest leaves out the entry that makes
# UTF-8 the process's ANSI code page: the launcher then runs as it does on a
# Windows that does not honour the entry (before Windows 10 1903), which the
# tests must try too.
function(orvane_manifest_script target out_rc out_manifest)
  cmake_parse_arguments(ARG "WITHOUT_UTF8_CODE_PAGE" "" "" ${ARGN})
  set(win32_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../platform/win32)
  cmake_path(NORMAL_PATH win32_dir)
  set(ORVANE_MANIFEST ${win32_dir}/launcher.manifest)
  if(ARG_WITHOUT_UTF8_CODE_PAGE)
    file(READ ${ORVANE_MANIFEST} manifest_text)
    string(REGEX REPLACE "<activeCodePage[^>]*>[^<]*</activeCodePage>" "" manifest_text
           "${manifest_text}")
    set(ORVANE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    file(WRITE ${ORVANE_MANIFEST} "${manifest_text}")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
  configure_file(${win32_dir}/launcher.rc.in ${rc} @ONLY)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_manifest} ${ORVANE_MANIFEST} PARENT_SCOPE)
endfunction()

function(orvane_windows_manifest target)
  orvane_manifest_script(${target} rc manifest)
  orvane_compile_resources(${target} ${rc} ${manifest})
endfunction()

# A version resource holds four 16-bit numbers: "1.2" stands for 1.2.0.0.
function(orvane_version_numbers version out_dots out_commas)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "ORVANE_VERSION \"${version}\" is not one to four numbers "
                        "separated by points, such as 1.2.3.4")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "ORVANE_VERSION \"${version}\": each number is at most 65535")
    endif()
  endforeach()
  list(JOIN numbers "." dots)
  list(JOIN numbers "," commas)
  set(${out_dots} ${dots} PARENT_SCOPE)
  set(${out_commas} ${commas} PARENT_SCOPE)
endfunction()

function(orvane_windows_app target)
  cmake_parse_arguments(ARG "WITHOUT_UTF8_CODE_PAGE" "ICON;VERSION;PRODUCT_NAME" "" ${ARGN})
  set(manifest_options "")
  if(ARG_WITHOUT_UTF8_CODE_PAGE)
    set(manifest_options WITHOUT_UTF8_CODE_PAGE)
  endif()
  orvane_manifest_script(${target} manifest_rc manifest ${manifest_options})
  orvane_version_numbers("${ARG_VERSION}" version_dots version_commas)
  # A double quote inside a resource string is written twice.
  string(REPLACE "\"" "\"\"" product_name "${ARG_PRODUCT_NAME}")
  set(icon_line "")
  set(icon "")
  if(ARG_ICON)
    get_filename_component(icon ${ARG_ICON} ABSOLUTE)
    if(NOT EXISTS ${icon})
      message(FATAL_ERROR "ORVANE_ICON: no such file ${icon}")
    endif()
    # Explorer shows the icon group with the lowest number.
    set(icon_line "1 ICON \"${icon}\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/launcher_identity.rc.in ${rc} @ONLY)
  orvane_compile_resources(${target} ${rc} ${manifest_rc} ${manifest} ${icon})
  target_link_options(${target} PRIVATE -mwindows)
endfunction()
