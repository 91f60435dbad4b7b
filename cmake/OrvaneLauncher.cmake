# Launcher executables and the orvane-zip that the build runs to make and
# check their payloads.

# How the build runs orvane-zip on the build machine: ORVANE_ZIP_COMMAND (a
# command list) and ORVANE_ZIP_DEPENDS (the targets to build first), kept in
# the cache so that every directory that makes launchers sees them.
#
# A native build runs its own orvane-zip; a cross build runs the target's
# under the emulator (Wine) when the build machine can run it. Where it
# cannot (no Wine, or a kernel that cannot run Wine's 32-bit loader), an
# orvane-zip for the build machine is built from the same sources, in
# host-zip/. ORVANE_HOST_ZIP_TOOL names another command to use instead.
set(ORVANE_HOST_ZIP_TOOL "" CACHE STRING "Command that runs orvane-zip on the build machine, to make and check payloads")

set(zip_depends orvane-zip)
if(ORVANE_HOST_ZIP_TOOL)
  separate_arguments(zip_command UNIX_COMMAND "${ORVANE_HOST_ZIP_TOOL}")
  set(zip_depends "")
elseif(NOT CMAKE_CROSSCOMPILING)
  set(zip_command $<TARGET_FILE:orvane-zip>)
else()
  set(orvane_emulator_runs FALSE)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --version
                    RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET)
    if(probe EQUAL 0)
      # One program run here, before the build: the first program started in
      # a Wine prefix not made yet makes it, and two build steps that did so
      # at once raced (one found no drive for the build's paths yet). It also
      # shows that this machine runs the target's programs at all. Wine's
      # services, started with it, may outlive it: they get no pipe of ours
      # to hold open.
      execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit 0
                      RESULT_VARIABLE started INPUT_FILE /dev/null OUTPUT_FILE /dev/null
                      ERROR_FILE /dev/null TIMEOUT 600)
      if(started EQUAL 0)
        set(orvane_emulator_runs TRUE)
      endif()
    endif()
  endif()
  if(orvane_emulator_runs)
    set(zip_command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:orvane-zip>)
  else()
    message(STATUS "This machine cannot run the target's programs: payloads are made and "
                   "checked by an orvane-zip built for it in host-zip/")
    include(ExternalProject)
    set(host_zip_dir ${CMAKE_BINARY_DIR}/host-zip)
    ExternalProject_Add(orvane_host_zip
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${host_zip_dir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_zip_dir} --target orvane-zip
      BUILD_BYPRODUCTS ${host_zip_dir}/bin/orvane-zip
      BUILD_ALWAYS TRUE
      INSTALL_COMMAND "")
    set(zip_command ${host_zip_dir}/bin/orvane-zip)
    set(zip_depends orvane_host_zip)
  endif()
endif()
set(ORVANE_ZIP_COMMAND "${zip_command}" CACHE INTERNAL "Runs orvane-zip on the build machine")
set(ORVANE_ZIP_DEPENDS "${zip_depends}" CACHE INTERNAL "What ORVANE_ZIP_COMMAND needs built")

# orvane_add_launcher(<target> <payload.zip> [MAIN <source>] [DEPENDS <targets>...] [NO_CHECK]
#                     [ICON <file.ico>] [VERSION <a.b.c.d>] [PRODUCT_NAME <name>]
#                     [WITHOUT_UTF8_CODE_PAGE])
# Builds a launcher executable that carries the given payload. Changing the
# payload file rebuilds the launcher; embedding costs one assembler run. A
# Windows launcher carries the icon and the version resource, by default
# those of ORVANE_ICON, ORVANE_VERSION and ORVANE_PRODUCT_NAME.
# Unless ORVANE_CHECK_PAYLOAD is OFF or NO_CHECK is given (test launchers
# made from faulty payloads on purpose), `orvane-zip check-payload` runs on
# the payload first, and a payload the launcher could not use fails the
# build with the check's message. WITHOUT_UTF8_CODE_PAGE makes a Windows
# launcher whose manifest lacks the UTF-8 code page entry (for tests).
function(orvane_add_launcher target payload)
  cmake_parse_arguments(ARG "NO_CHECK;WITHOUT_UTF8_CODE_PAGE" "MAIN;ICON;VERSION;PRODUCT_NAME"
                        "DEPENDS" ${ARGN})
  foreach(setting ICON VERSION PRODUCT_NAME)
    if(NOT DEFINED ARG_${setting})
      set(ARG_${setting} "${ORVANE_${setting}}")
    endif()
  endforeach()
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN ${CMAKE_SOURCE_DIR}/launcher/main.cpp)
  endif()
  set(ORVANE_EMBED_FILE ${payload})
  # What the payload's nested archives unpack to, counted once here and
  # carried beside it (payload/payload_facts.h).
  set(ORVANE_FACTS_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.facts)
  add_custom_command(OUTPUT ${ORVANE_FACTS_FILE}
    COMMAND ${ORVANE_ZIP_COMMAND} payload-facts ${payload} ${ORVANE_FACTS_FILE}
    DEPENDS ${payload} ${ORVANE_ZIP_DEPENDS} ${ARG_DEPENDS}
    COMMENT "Counting what the payload of ${target} unpacks to"
    VERBATIM)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.S)
  configure_file(${CMAKE_SOURCE_DIR}/payload/embed_payload.S.in ${asm} @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${payload};${ORVANE_FACTS_FILE}"
                                                 LANGUAGE ASM)
  add_executable(${target} ${ARG_MAIN}
                 ${CMAKE_SOURCE_DIR}/payload/embedded_payload.cpp ${asm} ${ORVANE_FACTS_FILE})
  target_link_libraries(${target} PRIVATE orvane_launcher_core orvane_payload)
  orvane_target_defaults(${target})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  if(ORVANE_CHECK_PAYLOAD AND NOT ARG_NO_CHECK)
    set(checked ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.checked)
    add_custom_command(OUTPUT ${checked}
      COMMAND ${ORVANE_ZIP_COMMAND} check-payload ${payload}
      COMMAND ${CMAKE_COMMAND} -E touch ${checked}
      DEPENDS ${payload} ${ORVANE_ZIP_DEPENDS} ${ARG_DEPENDS}
      COMMENT "Checking the payload of ${target}: ${payload}"
      VERBATIM)
    target_sources(${target} PRIVATE ${checked})
  endif()
  if(COMMAND orvane_windows_app)
    set(code_page_option "")
    if(ARG_WITHOUT_UTF8_CODE_PAGE)
      set(code_page_option WITHOUT_UTF8_CODE_PAGE)
    endif()
    orvane_windows_app(${target} ICON "${ARG_ICON}" VERSION "${ARG_VERSION}"
                       PRODUCT_NAME "${ARG_PRODUCT_NAME}" ${code_page_option})
  endif()
endfunction()
