# The site's settings reach the programs through one generated header,
# config.h, made from config.h.in: folio's signature lines, and postern's
# settings, whose one table is postern/settings.def (each row: the cache
# variable, its default and help; postern reads the same rows).
#
#   cgi_site_config(<target> <folder> [<SETTING> <value>]...)
#
# writes <folder>/config.h from the cache, with the named settings replaced
# (the tests and benchmarks build programs with their own mailer), and makes
# an interface target that puts the folder on a program's include path.

# postern's settings: the cache variables, and their defaults, which the
# tests pin (postern_setting_defaults: VARIABLE value ...).
set(postern_settings "")
set(postern_setting_defaults "")
file(STRINGS "${PROJECT_SOURCE_DIR}/postern/settings.def" table_lines)
# A row added to the table configures the build again by itself.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/postern/settings.def"
             "${PROJECT_SOURCE_DIR}/cmake/check_settings.cc")
set(row "")
foreach(line IN LISTS table_lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^SETTING\\(" OR NOT row STREQUAL "")
    string(APPEND row "${line} ")
  endif()
  if(NOT row STREQUAL "" AND line MATCHES "\\)$")
    if(NOT row MATCHES "^SETTING\\(([A-Z_]+), ([A-Za-z]+), \"([^\"]*)\", \"([^\"]*)\", ([A-Za-z]+), (\".*\")\\) $")
      message(FATAL_ERROR "postern/settings.def: a row CMake cannot read: ${row}")
    endif()
    set(variable "${CMAKE_MATCH_1}")
    set(default "${CMAKE_MATCH_4}")
    string(REGEX REPLACE "\" +\"" "" help "${CMAKE_MATCH_6}")
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" help "${help}")
    set(${variable} "${default}" CACHE STRING "${help}")
    list(APPEND postern_settings ${variable})
    list(APPEND postern_setting_defaults ${variable} "${default}")
    set(row "")
  endif()
endforeach()

set(FOLIO_ORG_NAME "ORVIK Career Resource Center" CACHE STRING
    "Organisation's full name in folio's signature (HTML)")
set(FOLIO_ORG_ROOM "Franklin Hall, Room 112" CACHE STRING
    "Building-and-room line in folio's signature (HTML)")
set(FOLIO_ORG_CITY "Springfield, IL 62701" CACHE STRING
    "City line (city, state, postal code) in folio's signature (HTML)")
set(FOLIO_ORG_PHONE "(217) 555-0142" CACHE STRING
    "Telephone number in folio's signature (HTML)")
set(folio_settings FOLIO_ORG_NAME FOLIO_ORG_ROOM FOLIO_ORG_CITY FOLIO_ORG_PHONE)

# folio's lines go into its page as they stand: a line break would break it.
# (postern's settings are checked by postern's own readers, below.)
foreach(setting IN LISTS folio_settings)
  if("${${setting}}" MATCHES "[\r\n]")
    message(FATAL_ERROR "${setting} must not contain a line break")
  endif()
endforeach()

# `text` as a C++ string literal.
function(cgi_quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(cgi_site_config target folder)
  set(overrides "${ARGN}")  # quoted: an empty value stays a value
  while(overrides)
    list(POP_FRONT overrides name value)
    set(${name} "${value}")
  endwhile()
  set(POSTERN_SETTINGS "")
  foreach(setting IN LISTS postern_settings)
    cgi_quoted(quoted "${${setting}}")
    string(APPEND POSTERN_SETTINGS "inline constexpr char ${setting}[] = ${quoted};\n")
  endforeach()
  foreach(setting IN LISTS folio_settings)
    cgi_quoted(${setting}_QUOTED "${${setting}}")
  endforeach()
  configure_file("${PROJECT_SOURCE_DIR}/config.h.in" "${folder}/config.h" @ONLY)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE "${folder}")
endfunction()

# The site's own settings, as the cache holds them.
cgi_site_config(site_config "${CMAKE_BINARY_DIR}/config")

# Each of postern's site defaults passes the reader postern takes it with,
# here already rather than at the build: the check runs postern's readers,
# and says what they say.
unset(site_settings_run CACHE)
unset(site_settings_build CACHE)
try_run(site_settings_run site_settings_build "${CMAKE_BINARY_DIR}/check_settings"
  "${PROJECT_SOURCE_DIR}/cmake/check_settings.cc"
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_BINARY_DIR}/config;${PROJECT_SOURCE_DIR}"
  CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
  COMPILE_OUTPUT_VARIABLE site_settings_compiled
  RUN_OUTPUT_VARIABLE site_settings_faults)
if(NOT site_settings_build)
  message(FATAL_ERROR "cannot build the check of postern's settings:\n${site_settings_compiled}")
endif()
if(NOT site_settings_run EQUAL 0)
  string(STRIP "${site_settings_faults}" site_settings_faults)
  message(FATAL_ERROR "${site_settings_faults}")
endif()
