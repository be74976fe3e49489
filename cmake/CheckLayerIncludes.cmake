cmake_minimum_required(VERSION 3.25)
# Checks the includes of one folder's files against the layers (cmake/Layers.cmake).
# In: ROOT (source root), FOLDER, ALLOWED (the folders FOLDER stands on, itself
# included, "Qt" for the Qt headers), FOLDERS (every folder of the table), FILES,
# STAMP (touched when every include is allowed).

# The longest folder of the table that a path relative to ROOT starts with.
function(layer_of path result)
  set(best "")
  foreach(folder IN LISTS FOLDERS)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    if(path MATCHES "^${folder}/" AND length GREATER best_length)
      set(best ${folder})
    endif()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

# The line number of the first line of a file that equals `line`.
function(line_number file line result)
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(each IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(each STREQUAL line)
      break()
    endif()
  endforeach()
  set(${result} ${number} PARENT_SCOPE)
endfunction()

# A quoted include names a path under ROOT, or one beside the including file; a
# name found neither way is a system or outside header and not ours to judge.
# <Q...> and <QtModule/...> are the Qt headers.
set(include_pattern [=[^[ 	]*#[ 	]*include[ 	]*[<"]([^>"]+)[>"]]=])
set(qt_pattern [=[^(Q[A-Z][A-Za-z]*|Qt[A-Za-z]*/.*)$]=])

set(failures "")
foreach(file IN LISTS FILES)
  get_filename_component(directory "${file}" DIRECTORY)
  file(STRINGS "${file}" includes REGEX "${include_pattern}")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "${include_pattern}" ignored "${line}")
    set(name "${CMAKE_MATCH_1}")
    set(target "")
    if(line MATCHES "<" AND name MATCHES "${qt_pattern}")
      set(target Qt)
    elseif(line MATCHES "\"")
      if(EXISTS "${directory}/${name}")
        file(RELATIVE_PATH relative "${ROOT}" "${directory}/${name}")
      else()
        set(relative "${name}")
      endif()
      layer_of("${relative}" target)
    endif()
    if(target AND NOT target IN_LIST ALLOWED)
      line_number("${file}" "${line}" number)
      file(RELATIVE_PATH shown "${ROOT}" "${file}")
      string(REPLACE ";" ", " allowed_text "${ALLOWED}")
      list(APPEND failures "${shown}:${number}: includes ${name} (${target}), but ${FOLDER}/ stands only on: ${allowed_text}")
    endif()
  endforeach()
endforeach()

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "An include runs against the layers (the table is in cmake/Layers.cmake):\n${text}")
endif()
file(TOUCH "${STAMP}")
