# Reads a changelog in Debian's format (newest entry first):
#
#   halcyra (VERSION) DISTRIBUTION; urgency=URGENCY
#
#     * A change, wrapped onto lines
#       indented by four spaces.
#
#    -- NAME <MAIL>  Tue, 22 Dec 2026 12:00:00 +0000
#
# halcyra_read_changelog(FILE RPM_OUT VERSION_VAR DATE_VAR) writes the same
# entries to RPM_OUT in the form of an RPM spec's %changelog, and sets
# VERSION_VAR to the newest entry's version and DATE_VAR to its date as
# YYYY-MM-DD. A line it does not know stops the configure with its number.
# (Written by hand; it needs none of Debian's tools, which an RPM build
# machine lacks.)
function(halcyra_read_changelog file rpm_out version_var date_var)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  file(READ ${file} content)
  string(REPLACE ";" "\\;" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(rpm "")
  set(items "")
  set(version "")
  set(newest_version "")
  set(newest_date "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^halcyra \\(([^)]+)\\) [^;]+; urgency=[a-z]+$")
      if(NOT version STREQUAL "")
        message(FATAL_ERROR "${file}:${number}: an entry begins before the last one ended")
      endif()
      set(version "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  \\* (.+)$")
      list(APPEND items "- ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^    ([^ ].*)$" AND items)
      list(POP_BACK items last)
      list(APPEND items "${last}\n  ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ -- (.+ <[^>]+>)  ([A-Z][a-z][a-z]), ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) [0-9:]+ [-+][0-9]+$")
      set(who "${CMAKE_MATCH_1}")
      set(weekday "${CMAKE_MATCH_2}")
      set(day "${CMAKE_MATCH_3}")
      set(month "${CMAKE_MATCH_4}")
      set(year "${CMAKE_MATCH_5}")
      list(FIND months "${month}" m)
      if(version STREQUAL "" OR NOT items OR m LESS 0)
        message(FATAL_ERROR "${file}:${number}: an entry without a version, a change or a known month")
      endif()
      if(newest_version STREQUAL "")
        math(EXPR m "${m} + 1")
        if(m LESS 10)
          set(m "0${m}")
        endif()
        set(newest_version "${version}")
        set(newest_date "${year}-${m}-${day}")
      endif()
      string(APPEND rpm "* ${weekday} ${month} ${day} ${year} ${who} - ${version}-1\n")
      foreach(item IN LISTS items)
        string(APPEND rpm "${item}\n")
      endforeach()
      string(APPEND rpm "\n")
      set(version "")
      set(items "")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${file}:${number}: not a line of a Debian changelog: ${line}")
    endif()
  endforeach()
  if(newest_version STREQUAL "" OR NOT version STREQUAL "")
    message(FATAL_ERROR "${file}: no complete entry, or one without its closing line")
  endif()
  string(STRIP "${rpm}" rpm)
  # rpmbuild expands macros in the %changelog too.
  string(REPLACE "%" "%%" rpm "${rpm}")
  file(WRITE ${rpm_out} "${rpm}\n")
  set(${version_var} "${newest_version}" PARENT_SCOPE)
  set(${date_var} "${newest_date}" PARENT_SCOPE)
endfunction()
