# Tests of a cross build run under user-mode emulation (qemu-user, see
# cmake/cross-linux.cmake). A test program that cannot run there, because it
# starts programs of the build (the emulator runs only the program it is
# given: a child started through QProcess or a shell is a foreign program to
# the build machine's kernel), is named here with its reason:
#
#   vorlick_emulation_limit(TARGET REASON "why" [CASES regex])
#
# Its tests (those whose names match CASES, else all) get the label
# "emulation-limit" beside their own in a cross build, and the reason goes to
# emulation-limits.txt in the build folder; `scripts/test --arch` leaves them
# out and prints that file. Native builds are not changed.
set(VORLICK_EMULATION_LIMITS ${PROJECT_BINARY_DIR}/emulation-limits.txt)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  file(WRITE ${VORLICK_EMULATION_LIMITS} "")
endif()

function(vorlick_emulation_limit target)
  cmake_parse_arguments(E "" "REASON;CASES" "" ${ARGN})
  if(NOT E_REASON)
    message(FATAL_ERROR "vorlick_emulation_limit(${target}): give the REASON")
  endif()
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  if(NOT E_CASES)
    set(E_CASES ".*")
  endif()
  get_target_property(label ${target} VORLICK_TEST_LABEL)
  # Read by ctest after the test list that discovery made (TARGET_TESTS).
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_emulation_limit.cmake)
  file(WRITE ${script} "foreach(t IN LISTS ${target}_TESTS)
  if(t MATCHES [==[${E_CASES}]==])
    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};emulation-limit\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  if(E_CASES STREQUAL ".*")
    file(APPEND ${VORLICK_EMULATION_LIMITS} "${target}: ${E_REASON}\n")
  else()
    file(APPEND ${VORLICK_EMULATION_LIMITS} "${target} (${E_CASES}): ${E_REASON}\n")
  endif()
endfunction()

# All test programs of a label, to build no more than a run needs:
# `cmake --build DIR --target vorlick_tests_unit`.
function(vorlick_label_targets)
  foreach(label unit gui integration wine)
    get_property(targets GLOBAL PROPERTY VORLICK_TESTS_${label})
    if(targets)
      add_custom_target(vorlick_tests_${label})
      add_dependencies(vorlick_tests_${label} ${targets})
    endif()
  endforeach()
endfunction()
