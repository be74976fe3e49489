# The layers of the tree and the one check that keeps them: which folder may
# include (and link) which. A row names a folder and the folders it stands on
# directly; what those stand on comes with them. "Qt" stands for the Qt headers
# and libraries. A file belongs to the longest folder of the table its path
# starts with.
#
# The check fails the build, naming the file and line, when a file includes a
# header of a folder its own folder does not stand on (at build time, before
# anything compiles), and fails the configuration when a target links a library
# of such a folder.

get_filename_component(ZELK_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(zelk_layer_rows
  "platform/base"
  "drawing        : platform/base"
  "colour         : drawing"
  "gif            : colour"
  "compose        : gif"
  "platform/ui    : platform/base Qt"
  "display        : compose platform/ui"
  "viewer         : display"
  "include/zelk"
  "library        : gif include/zelk"
  "cli            : compose"
  "samples        : gif"
  "fuzz           : compose"
  "bench          : compose library tests/support"
  "bench/windows  : display bench"
  "tests"
  "tests/support  : compose"
  "tests/platform : platform/base"
  "tests/drawing  : drawing"
  "tests/colour   : gif tests/support"
  "tests/gif      : gif tests/support"
  "tests/compose  : compose cli tests/support"
  "tests/cli      : cli tests/support"
  "tests/samples  : samples"
  "tests/ui       : platform/ui"
  "tests/display  : display tests/ui tests/gif"
  "tests/viewer   : viewer tests/display"
  "tests/library  : library cli tests/support"
  "examples"
)

set(ZELK_LAYER_FOLDERS "")
foreach(row IN LISTS zelk_layer_rows)
  string(REGEX REPLACE "[ ]*:.*" "" folder "${row}")
  set(below "")
  if(row MATCHES ":(.*)")
    string(STRIP "${CMAKE_MATCH_1}" below)
    string(REGEX REPLACE "[ ]+" ";" below "${below}")
  endif()
  list(APPEND ZELK_LAYER_FOLDERS ${folder})
  set(zelk_layer_on_${folder} ${below})
endforeach()

# Everything a folder stands on, itself included.
function(zelk_layer_closure folder result)
  set(seen ${folder})
  set(pending ${zelk_layer_on_${folder}})
  while(pending)
    list(POP_FRONT pending next)
    if(NOT next IN_LIST seen)
      list(APPEND seen ${next})
      list(APPEND pending ${zelk_layer_on_${next}})
    endif()
  endwhile()
  set(${result} ${seen} PARENT_SCOPE)
endfunction()

# The folder of the table a path relative to the source root belongs to.
function(zelk_layer_of path result)
  set(best "")
  foreach(folder IN LISTS ZELK_LAYER_FOLDERS)
    string(LENGTH "${folder}" length)
    string(LENGTH "${best}" best_length)
    if((path STREQUAL folder OR path MATCHES "^${folder}/") AND length GREATER best_length)
      set(best ${folder})
    endif()
  endforeach()
  set(${result} "${best}" PARENT_SCOPE)
endfunction()

# The folder of the table a target of the tree belongs to: its ZELK_LAYER
# property (a target whose sources live in a subfolder of where it is declared
# names that folder there), else the folder it is declared in.
function(zelk_layer_of_target target result)
  get_target_property(folder ${target} ZELK_LAYER)
  if(NOT folder)
    get_target_property(directory ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative ${ZELK_ROOT} ${directory})
    zelk_layer_of("${relative}" folder)
  endif()
  set(${result} "${folder}" PARENT_SCOPE)
endfunction()

# Every target declared in the tree, in every folder added so far.
function(zelk_tree_targets result)
  set(directories ${ZELK_ROOT})
  set(targets "")
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(declared DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${declared})
  endwhile()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# Links: every library a target of the tree links must belong to a folder the
# target's own folder stands on.
function(zelk_check_layer_links)
  zelk_tree_targets(targets)
  foreach(target IN LISTS targets)
    zelk_layer_of_target(${target} folder)
    if(NOT folder)
      continue()
    endif()
    zelk_layer_closure(${folder} allowed)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    foreach(library IN LISTS libraries)
      set(library_folder "")
      if(library MATCHES "^Qt[0-9]*::")
        set(library_folder Qt)
      elseif(TARGET ${library})
        get_target_property(imported ${library} IMPORTED)
        if(imported)
          continue()
        endif()
        zelk_layer_of_target(${library} library_folder)
      endif()
      if(library_folder AND NOT library_folder IN_LIST allowed)
        string(REPLACE ";" ", " allowed_text "${allowed}")
        message(FATAL_ERROR "${target} (${folder}/) links ${library} (${library_folder}), "
                            "but ${folder}/ stands only on: ${allowed_text} (cmake/Layers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

# Includes: one stamp per folder, made again when a file of the folder changes;
# every target of the tree waits for all of them.
function(zelk_check_layer_includes)
  set(stamps "")
  foreach(folder IN LISTS ZELK_LAYER_FOLDERS)
    set(files "")
    foreach(pattern h cpp c)
      file(GLOB found CONFIGURE_DEPENDS "${ZELK_ROOT}/${folder}/*.${pattern}")
      list(APPEND files ${found})
    endforeach()
    # A file in a subfolder of the table is that subfolder's.
    set(own "")
    foreach(file IN LISTS files)
      file(RELATIVE_PATH relative ${ZELK_ROOT} ${file})
      zelk_layer_of("${relative}" file_folder)
      if(file_folder STREQUAL folder)
        list(APPEND own ${file})
      endif()
    endforeach()
    if(NOT own)
      continue()
    endif()
    zelk_layer_closure(${folder} allowed)
    string(REPLACE "/" "_" name "${folder}")
    set(stamp ${PROJECT_BINARY_DIR}/layers/${name}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DROOT=${ZELK_ROOT} -DFOLDER=${folder} "-DALLOWED=${allowed}"
              "-DFOLDERS=${ZELK_LAYER_FOLDERS}" "-DFILES=${own}" -DSTAMP=${stamp}
              -P ${ZELK_ROOT}/cmake/CheckLayerIncludes.cmake
      DEPENDS ${own} ${ZELK_ROOT}/cmake/CheckLayerIncludes.cmake ${ZELK_ROOT}/cmake/Layers.cmake
      COMMENT "Checking the includes of ${folder}/ against the layers"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(zelk_layer_check ALL DEPENDS ${stamps})

  zelk_tree_targets(targets)
  foreach(target IN LISTS targets)
    if(NOT target STREQUAL zelk_layer_check)
      add_dependencies(${target} zelk_layer_check)
    endif()
  endforeach()
endfunction()
