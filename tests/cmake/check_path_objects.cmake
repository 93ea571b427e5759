# Checks that an object compiled for one vector path defines nothing that code
# of another path could share: every symbol it defines is local or lives in the
# path's namespace. An inline function compiled out of line with AVX2 and
# merged by the linker with the baseline code's copy would otherwise run on
# processors without AVX2.
#   cmake -DNM=<nm> -DPATH_NAMESPACE=<name> -DOBJECTS=<object;...> -P check_path_objects.cmake
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} -C --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(shared "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.*)$")
      set(kind "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      string(TOLOWER "${kind}" lower)
      if(NOT kind STREQUAL lower OR kind STREQUAL "u" OR kind STREQUAL "v" OR kind STREQUAL "w")
        if(NOT name MATCHES "^kestrane::dorvo::${PATH_NAMESPACE}::")
          list(APPEND shared "${kind} ${name}")
        endif()
      endif()
    endif()
  endforeach()
  if(shared)
    string(REPLACE ";" "\n  " shown "${shared}")
    message(FATAL_ERROR "${object} defines symbols outside its path's namespace:\n  ${shown}")
  endif()
endforeach()
