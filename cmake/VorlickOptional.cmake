# vorlick_optional_missing(TOOL WHAT): records that TOOL was not found and
# WHAT it disables; vorlick_report_optional() prints the list once, at the
# end of the configuration. Nothing else in the build is optional: a missing
# library or program that the product needs stops the configuration.
set_property(GLOBAL PROPERTY VORLICK_OPTIONAL_MISSING "")

function(vorlick_optional_missing tool what)
  set_property(GLOBAL APPEND PROPERTY VORLICK_OPTIONAL_MISSING "${tool}: ${what} not built or run")
endfunction()

function(vorlick_report_optional)
  get_property(missing GLOBAL PROPERTY VORLICK_OPTIONAL_MISSING)
  if(missing)
    list(REMOVE_DUPLICATES missing)
    set(text "Optional tools missing (scripts/install-deps installs them):")
    foreach(line IN LISTS missing)
      string(APPEND text "\n  ${line}")
    endforeach()
    message(WARNING "${text}")
  else()
    message(STATUS "Optional tools: all present")
  endif()
endfunction()
